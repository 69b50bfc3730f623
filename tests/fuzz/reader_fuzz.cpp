// Feeds hostile text to the readers of what a user hands the program: the
// mix reader (and the settings reader, on the same files) and the dialog
// template parser. Each must answer every input with a result or its own
// error, never a crash, a hang, undefined behaviour or a leak (the sanitizer
// build turns those into failures), and keep its promises about the answer.
//
//   reader_fuzz CORPUS    every file of CORPUS/mix and CORPUS/template, each
//                         also cut short at every line; a template is read
//                         both as the resource script (with the program's
//                         resource.h) and as the header (of its dialog.rc).
//                         Exits 1 on a broken promise.
//
// Built with TONARIUM_LIBFUZZER (clang), the same checks serve libFuzzer,
// which then calls LLVMFuzzerTestOneInput instead of main, to search beyond
// the corpus.
#include "mix/MixFile.h"
#include "mix/Settings.h"
#include "dialog/DialogTemplate.h"
#include "dialog/EmbeddedResources.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace tonarium {

namespace {

namespace fs = std::filesystem;

// The dialogs res/resource.h names; a template is asked for each.
constexpr int kDialogIds[] = {102, 103, 104};

int g_faults = 0;

// (The corpus run uses every check below, a libFuzzer build those of its
// reader: the rest is marked [[maybe_unused]].)

void Fault(const std::string& input, const std::string& what) {
    std::fprintf(stderr, "reader_fuzz: %s: %s\n", input.c_str(), what.c_str());
    ++g_faults;
#ifdef TONARIUM_LIBFUZZER
    std::abort();
#endif
}

int LineCount(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n')) +
           (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// An error of a reader: one line, naming the file first and, where it gives a
// line, one that the text has.
void CheckError(const std::string& input, const std::string& text, const std::string& shown, const std::string& error) {
    if (error.find('\n') != std::string::npos || error.find('\r') != std::string::npos)
        Fault(input, "an error of more than one line: " + error);
    if (error.rfind(shown + ":", 0) != 0) {
        Fault(input, "an error that does not start with the file: " + error);
        return;
    }
    const std::string rest = error.substr(shown.size() + 1);
    const std::size_t digits = rest.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string::npos) return;
    const long line = std::strtol(rest.substr(0, digits).c_str(), nullptr, 10);
    if (line < 1 || line > std::max(1, LineCount(text)))
        Fault(input,
              "line " + std::to_string(line) + " of a text of " + std::to_string(LineCount(text)) + " lines: " + error);
}

// ParseMix: a scene or one error; a scene writes a mix that reads back as
// the same scene.
[[maybe_unused]] void CheckMix(const std::string& input, const std::string& text) {
    const std::string shown = "fuzz.tonmix";
    try {
        const auto read = ParseMix(text, shown);
        if (const auto* error = std::get_if<std::string>(&read)) {
            CheckError(input, text, shown, *error);
            return;
        }
        const std::string written = FormatMix(std::get<Scene>(read));
        const auto back = ParseMix(written, shown);
        if (const auto* error = std::get_if<std::string>(&back))
            Fault(input, "what FormatMix wrote does not read back: " + *error + "\n" + written);
        else if (FormatMix(std::get<Scene>(back)) != written)
            Fault(input, "the scene changed on its way through a file:\n" + written);
    } catch (const std::exception& e) {
        Fault(input, std::string("ParseMix threw: ") + e.what());
    }
}

// The file itself through ReadMixFile and ReadSettings: the same answer as
// the text gives, and settings that are the defaults whenever they say why.
[[maybe_unused]] void CheckMixFile(const std::string& input, const std::string& path, const std::string& text) {
    try {
        const auto fromFile = ReadMixFile(path);
        const auto fromText = ParseMix(text, path);
        const bool same =
            fromFile.index() == fromText.index() &&
            (fromFile.index() == 0 ? FormatMix(std::get<Scene>(fromFile)) == FormatMix(std::get<Scene>(fromText))
                                   : std::get<std::string>(fromFile) == std::get<std::string>(fromText));
        if (!same) Fault(input, "ReadMixFile and ParseMix disagree");

        std::string error;
        const Settings settings = ReadSettings(path, &error);
        if (!error.empty()) {
            CheckError(input, text, path, error);
            if (!(settings == Settings{})) Fault(input, "settings read in part: " + error);
        }
    } catch (const std::exception& e) {
        Fault(input, std::string("reading the file threw: ") + e.what());
    }
}

// ParseDialogTemplate: a template or std::runtime_error, nothing else.
[[maybe_unused]] void CheckTemplate(const std::string& input, const std::string& rcText,
                                    const std::string& headerText) {
    for (int id : kDialogIds) {
        try {
            const DlgTemplate dlg = ParseDialogTemplate(rcText, headerText, id);
            if (dlg.id != id)
                Fault(input, "asked for dialog " + std::to_string(id) + ", got " + std::to_string(dlg.id));
        } catch (const std::runtime_error&) {
            // Its way of refusing a template.
        } catch (const std::exception& e) {
            Fault(input, std::string("ParseDialogTemplate threw something else: ") + e.what());
        }
    }
}

[[maybe_unused]] std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text, and each of its beginnings that ends a line: files cut short
// where a writer stopped.
[[maybe_unused]] std::vector<std::string> WithCuts(const std::string& text) {
    std::vector<std::string> out{text};
    for (std::size_t i = text.find('\n'); i != std::string::npos && i + 1 < text.size(); i = text.find('\n', i + 1)) {
        out.push_back(text.substr(0, i));
        out.push_back(text.substr(0, i + 1));
    }
    return out;
}

[[maybe_unused]] std::vector<fs::path> FilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

}  // namespace tonarium

#ifdef TONARIUM_LIBFUZZER

// TONARIUM_LIBFUZZER names the reader: 1 the mix reader, 2 the template
// parser (the input as the script, then as its header).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tonarium;
    const std::string text(reinterpret_cast<const char*>(data), size);
#if TONARIUM_LIBFUZZER == 1
    CheckMix("input", text);
#else
    CheckTemplate("input", text, kEmbeddedResourceH);
    CheckTemplate("input (as header)", kEmbeddedDialogRc, text);
#endif
    return 0;
}

#else

int main(int argc, char** argv) {
    using namespace tonarium;
    if (argc != 2) {
        std::fprintf(stderr, "usage: reader_fuzz CORPUS\n");
        return 2;
    }
    const fs::path corpus = fs::path(argv[1]);
    int inputs = 0;
    try {
        for (const fs::path& file : FilesIn(corpus / "mix")) {
            const std::string name = file.filename().string(), text = ReadAll(file);
            for (const std::string& cut : WithCuts(text)) {
                CheckMix(name, cut);
                ++inputs;
            }
            CheckMixFile(name, file.string(), text);
        }
        for (const fs::path& file : FilesIn(corpus / "template")) {
            const std::string name = file.filename().string(), text = ReadAll(file);
            for (const std::string& cut : WithCuts(text)) {
                CheckTemplate(name, cut, kEmbeddedResourceH);
                CheckTemplate(name + " (as header)", kEmbeddedDialogRc, cut);
                ++inputs;
            }
        }
    } catch (const fs::filesystem_error& e) {
        std::fprintf(stderr, "reader_fuzz: %s\n", e.what());
        return 2;
    }
    if (inputs == 0) {
        std::fprintf(stderr, "reader_fuzz: no inputs under %s\n", argv[1]);
        return 2;
    }
    std::printf("reader_fuzz: %d inputs, %d faults\n", inputs, g_faults);
    return g_faults ? 1 : 0;
}

#endif
