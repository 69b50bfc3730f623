// Windows: Export Audio's WAV files, and the temporary file each is written
// through: a day's export is RF64 with the header the Linux writer gives; a
// target without room is refused before anything is written; the temporary
// file is hidden while written and gone however the export ends, a killed
// process included.
#include "engine/DACBuffer.h"
#include "platform/WideText.h"
#include "render/Render.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

namespace tonarium {

namespace {

// Checks the bytes RenderWav hands to its sink and what RenderToFile leaves in a folder. The disk
// tests each work in a folder of their own, listing it while an export is under way and again once
// it has ended. RenderControl gives them the means to cut in: a stop flag that ends a render
// early, and a progress callback that inspects the folder or holds the export still. The kill test
// starts this same program as a child and names the folder to it through an environment variable.
constexpr std::int64_t kMinute = 60 * kSampleRate;
// Counted in frames: at 44100 a second a day is 3,810,240,000, more than a signed 32-bit integer
// holds.
constexpr std::int64_t kDay = 1440 * kMinute;  // Export Audio's longest

std::string FreshFolder(const std::string& name) {
    const std::string dir = testing::TempDir() + name + "\\";
    CreateDirectoryW(platform::Wide(dir).c_str(), nullptr);
    return dir;
}

struct Entry {
    std::string name;
    DWORD attributes;
};

// What a folder holds, hidden files too.
std::vector<Entry> Entries(const std::string& dir) {
    std::vector<Entry> entries;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(platform::Wide(dir + "*").c_str(), &found);
    // FindFirstFileW has already filled in the first entry, so the body runs before the next is
    // asked for. If the search cannot start, the list stays empty.
    for (bool more = h != INVALID_HANDLE_VALUE; more; more = FindNextFileW(h, &found)) {
        const std::string name = platform::Utf8(found.cFileName);
        if (name != "." && name != "..") entries.push_back({name, found.dwFileAttributes});
    }
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
    return entries;
}

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const Entry& e : Entries(dir)) names.push_back(e.name);
    return names;
}

std::uint64_t FreeBytes(const std::string& dir) {
    ULARGE_INTEGER free{};
    GetDiskFreeSpaceExW(platform::Wide(dir).c_str(), &free, nullptr, nullptr);
    return free.QuadPart;
}

std::uint64_t Field(const std::vector<unsigned char>& bytes, std::size_t at, int size) {
    std::uint64_t v = 0;
    // The fields are little-endian, so the walk starts at the last byte: 44 AC 00 00 gives 0xAC44,
    // which is 44100. The range is not checked here, so callers first make sure the header is
    // complete.
    for (int i = size - 1; i >= 0; --i) v = v << 8 | bytes[at + i];
    return v;
}

TEST(WindowsExport, LongExportsAreRf64AndTheRestPlainWav) {
    Scene binaural = StartupScene();
    binaural[Number::Beat] = 100;
    binaural[Number::BeatKind] = kBinauralBeat;
    // A mono minute is 60 * 44100 * 2 = 5,292,000 bytes. 811 of them make 4,291,812,000, which
    // still fits a 32-bit size with 36 header bytes added; 812 make 4,297,104,000, past the limit
    // of 4,294,967,295.
    const struct {
        std::int64_t samples;
        int channels;
        const char* magic;
    } cases[] = {
        {kMinute, 1, "RIFF"},
        {811 * kMinute, 1, "RIFF"},  // 4.29 GB, the longest plain WAV
        {812 * kMinute, 1, "RF64"},
        {kDay, 1, "RF64"},
        // A binaural beat is stereo: 4 bytes a frame, so half as long fits.
        {kMinute, 2, "RIFF"},
        {405 * kMinute, 2, "RIFF"},
        {406 * kMinute, 2, "RF64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.samples) + " frames of " + std::to_string(c.channels));
        std::atomic<int> stop{0};
        RenderControl control;
        control.stop = &stop;
        std::vector<unsigned char> bytes;
        RenderResult result;
        RenderWav(
            c.channels == 2 ? binaural : StartupScene(), c.samples, control,
            [&](const void* data, std::size_t n) {
                const auto* p = static_cast<const unsigned char*>(data);
                bytes.insert(bytes.end(), p, p + n);
                // Past 80 bytes even the longer RF64 header is complete. Stopping here keeps a
                // day's case from gathering gigabytes in memory.
                if (bytes.size() > 80) stop = 1;  // the header and a block tell enough
                return true;
            },
            result);
        EXPECT_EQ(result.outcome, Outcome::Stopped);
        const std::vector<unsigned char> header = WavHeader(c.samples, c.channels);
        // Fatal on failure, because std::equal below is given no end for bytes and would read past
        // a shorter buffer.
        ASSERT_GT(bytes.size(), header.size());
        EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin())) << "the Linux writer's header";
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), c.magic);
        const std::uint64_t data = static_cast<std::uint64_t>(c.samples) * 2 * c.channels;
        // Where the body of the fmt chunk starts: 12 + 8 = 20 in a plain WAV. In RF64 the ds64
        // chunk comes first and takes 8 + 28 = 36 bytes, which moves it to 56.
        const std::size_t format = std::string(c.magic) == "RIFF" ? 20 : 56;
        EXPECT_EQ(Field(bytes, format + 2, 2), static_cast<std::uint64_t>(c.channels));
        EXPECT_EQ(Field(bytes, format + 8, 4), 88200u * c.channels) << "bytes per second";
        EXPECT_EQ(Field(bytes, format + 12, 2), 2u * c.channels) << "block align";
        if (std::string(c.magic) == "RIFF") {
            EXPECT_EQ(header.size(), 44u);
            EXPECT_EQ(Field(bytes, 4, 4), data + 36);
            EXPECT_EQ(Field(bytes, 40, 4), data);
        } else {
            ASSERT_EQ(header.size(), 80u);
            EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "ds64");
            EXPECT_EQ(Field(bytes, 20, 8), data + 72) << "the whole file less 8 bytes";
            EXPECT_EQ(Field(bytes, 28, 8), data);
            EXPECT_EQ(Field(bytes, 36, 8), static_cast<std::uint64_t>(c.samples));
            EXPECT_EQ(std::string(bytes.begin() + 72, bytes.begin() + 76), "data");
            // All ones in the 32-bit size tells a reader to take the real one from ds64.
            EXPECT_EQ(Field(bytes, 76, 4), 0xFFFFFFFFu);
        }
    }
}

TEST(WindowsExport, ADayIsWrittenThroughAHiddenFileAndAStopLeavesNothing) {
    const std::string dir = FreshFolder("tonarium-day");
    // Without the room the export would be refused at the start and progress would have nothing to
    // look at.
    if (FreeBytes(dir) < 8'000'000'000u) GTEST_SKIP() << "a day's WAV needs 7.6 GB free here";
    std::atomic<int> stop{0};
    std::vector<Entry> during;
    RenderControl control;
    control.stop = &stop;
    control.progress = [&](double) {
        // Only the first call takes the listing; a later one, after the stop is set, must not
        // overwrite it.
        if (stop) return;
        during = Entries(dir);
        stop = 1;
    };
    const RenderResult r = RenderToFile(StartupScene(), kDay, dir + "day.wav", control);
    EXPECT_EQ(r.outcome, Outcome::Stopped) << r.error;
    ASSERT_EQ(during.size(), 1u) << "the temporary file alone";
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the name open.
    EXPECT_EQ(during[0].name.rfind(".day.wav.", 0), 0u) << during[0].name;
    EXPECT_TRUE(during[0].attributes & FILE_ATTRIBUTE_HIDDEN) << "hidden from Explorer while written";
    EXPECT_EQ(Names(dir), std::vector<std::string>{});
    RemoveDirectoryW(platform::Wide(dir).c_str());
}

TEST(WindowsExport, AFinishedExportShowsAndATargetWithoutRoomIsRefused) {
    const std::string dir = FreshFolder("tonarium-room");
    const std::string target = dir + "short.wav";
    ASSERT_EQ(RenderToFile(StartupScene(), kSampleRate, target).outcome, Outcome::Done);
    const std::vector<Entry> done = Entries(dir);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].name, "short.wav");
    EXPECT_FALSE(done[0].attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY))
        << "the finished file is an ordinary one";
    WIN32_FILE_ATTRIBUTE_DATA info{};
    ASSERT_TRUE(GetFileAttributesExW(platform::Wide(target).c_str(), GetFileExInfoStandard, &info));
    // One second of mono: 44 + 2 * 44100 = 88,244 bytes, so the low half of the size is enough.
    EXPECT_EQ(info.nFileSizeLow, 44u + 2 * kSampleRate);

    // Far more than any disk holds: refused before anything is written, in
    // the system's words and with the figures.
    wchar_t text[256] = {};
    // The expected words come from the system, so the comparison holds whatever language Windows
    // runs in. The full stop and line break at the end are trimmed because the figures follow in
    // the same sentence.
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_DISK_FULL, 0, text,
                   sizeof text / sizeof *text, nullptr);
    std::string reason = platform::Utf8(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    // 2^50 mono frames of 2 bytes are 2^51 bytes, about 2.25 * 10^15, which the message rounds to
    // 2.3 PB.
    const RenderResult r = RenderToFile(StartupScene(), std::int64_t{1} << 50, target);
    EXPECT_EQ(r.outcome, Outcome::Failed);
    EXPECT_EQ(r.error.rfind("cannot write " + target + ": " + reason + " (needs 2.3 PB, ", 0), 0u) << r.error;
    EXPECT_NE(r.error.find(" free)"), std::string::npos) << r.error;
    EXPECT_EQ(Names(dir), std::vector<std::string>{"short.wav"}) << "the old file is left as it was";
    DeleteFileW(platform::Wide(target).c_str());
    RemoveDirectoryW(platform::Wide(dir).c_str());
}

// The export the next test kills: run only as its child, in the folder it names.
TEST(WindowsExport, DISABLED_ExportUntilKilled) {
    const char* dir = std::getenv("TONARIUM_EXPORT_DIR");
    if (!dir) GTEST_SKIP() << "the child of AKilledExportLeavesNothingBehind";
    RenderControl control;
    control.progress = [&](double) {
        // The empty marker file tells the parent that the export has reached its progress
        // callback. The endless sleep then holds the export unfinished until the process is
        // killed.
        CloseHandle(CreateFileW(platform::Wide(std::string(dir) + "started").c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        Sleep(INFINITE);
    };
    RenderToFile(StartupScene(), kMinute, std::string(dir) + "killed.wav", control);
}

TEST(WindowsExport, AKilledExportLeavesNothingBehind) {
    const std::string dir = FreshFolder("tonarium-killed");
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    // The path is quoted because it may contain spaces. The string is not const, since
    // CreateProcessW may write to the command line it is given.
    std::wstring command =
        L"\"" + std::wstring(self) +
        L"\" --gtest_also_run_disabled_tests --gtest_filter=WindowsExport.DISABLED_ExportUntilKilled";
    SetEnvironmentVariableW(L"TONARIUM_EXPORT_DIR", platform::Wide(dir).c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    const BOOL started =
        CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child);
    // The child got its copy of the environment when it was created. Clearing the variable before
    // the assertion keeps it from outliving a failed start.
    SetEnvironmentVariableW(L"TONARIUM_EXPORT_DIR", nullptr);
    ASSERT_TRUE(started) << GetLastError();
    std::vector<Entry> during;
    // Waits up to 600 * 50 ms = 30 seconds for both the marker and the temporary file to appear.
    for (int i = 0; i < 600 && during.size() < 2; ++i) {
        Sleep(50);
        during = Entries(dir);
    }
    // Termination runs no destructors or other cleanup code in the child, so the temporary file
    // can go only by the system's doing.
    TerminateProcess(child.hProcess, 1);
    // TerminateProcess returns before the process is gone; the folder must not be listed until the
    // child's handles are closed.
    WaitForSingleObject(child.hProcess, INFINITE);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);

    // Checked only after the kill, so that a failure here does not leave the child sleeping.
    ASSERT_EQ(during.size(), 2u) << "the child never got to write";
    const Entry& temp = during[0].name == "started" ? during[1] : during[0];
    EXPECT_EQ(temp.name.rfind(".killed.wav.", 0), 0u) << temp.name;
    EXPECT_TRUE(temp.attributes & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"started"}) << "the temporary file went with the process";
    DeleteFileW(platform::Wide(dir + "started").c_str());
    RemoveDirectoryW(platform::Wide(dir).c_str());
}

}  // namespace

}  // namespace tonarium
