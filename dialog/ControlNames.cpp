#include "dialog/ControlNames.h"

#include "dialog/EmbeddedResources.h"

#include <cctype>
#include <map>
#include <sstream>

namespace tonarium {

namespace {

constexpr int kStaticId = -1;

using Symbols = std::map<int, std::string>;

// Every "#define IDC_NAME number" of a resource header, by number.
Symbols ReadControlSymbols(const std::string& resourceHText) {
    Symbols symbols;
    std::istringstream lines(resourceHText);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string directive, name, value;
        if (!(words >> directive >> name >> value) || directive != "#define" || name.rfind("IDC_", 0) != 0) continue;
        try {
            std::size_t used = 0;
            const int id = std::stoi(value, &used);
            if (used == value.size()) symbols.emplace(id, name);
        } catch (const std::exception&) {
            // Not a plain number (IDC_STATIC's "(-1)"): not a control of ours.
        }
    }
    return symbols;
}

const Symbols& EmbeddedSymbols() {
    static const Symbols symbols = ReadControlSymbols(kEmbeddedResourceH);
    return symbols;
}

bool IsClass(const DlgControl& c, const char* windowClass) {
    const std::string& a = c.windowClass;
    std::size_t i = 0;
    for (; i < a.size() && windowClass[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(windowClass[i])))
            return false;
    return i == a.size() && !windowClass[i];
}

// Names for the controls the template leaves unlabelled: the tone columns
// carry no caption of their own, and the key volume's caption is a sentence.
// A symbol that ends in "_" takes a number after it, which replaces {n};
// {text} is the control's own caption.
struct NameRule {
    const char* symbol;
    const char* name;
};
constexpr NameRule kNameRules[] = {
    {"IDC_TONE_", "Tone {n} level"},
    {"IDC_FREQ_", "Tone {n} frequency"},
    {"IDC_ARP_", "{text} {n}"},
    {"IDC_KEY_VOLUME", "Key Volume"},
    {"IDC_ARP_PERIOD_TEXT", "Arp period"},
    {"IDC_ECHO_DELAY_TEXT", "Echo delay time"},
    {"IDC_PROGRESS_BAR", "Export progress"},
};

void Replace(std::string& s, const std::string& what, const std::string& with) {
    const std::size_t at = s.find(what);
    if (at != std::string::npos) s.replace(at, what.size(), with);
}

std::string RuleName(const std::string& symbol, const DlgControl& c) {
    for (const NameRule& rule : kNameRules) {
        const std::string key = rule.symbol;
        std::string n;
        if (key.back() == '_') {
            if (symbol.rfind(key, 0) != 0) continue;
            n = symbol.substr(key.size());
            if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
        } else if (symbol != key) {
            continue;
        }
        std::string name = rule.name;
        Replace(name, "{n}", n);
        Replace(name, "{text}", ReadableCaption(c.text));
        return name;
    }
    return {};
}

// A label sits under a control when its top is within a few dialog units of
// the control's bottom and its centre falls inside the control's width.
bool CaptionUnder(const DlgControl& label, const DlgControl& c) {
    const int centre2 = 2 * label.x + label.cx;
    return label.y >= c.y + c.cy && label.y <= c.y + c.cy + 8 && centre2 >= 2 * c.x && centre2 <= 2 * (c.x + c.cx);
}

}  // namespace

std::string ReadableCaption(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '&') {
            if (i + 1 < text.size() && text[i + 1] == '&') out += text[++i];
            continue;
        }
        if (ch == '\r' || ch == '\n' || ch == '\t') {
            if (!out.empty() && out.back() != ' ') out += ' ';
            continue;
        }
        out += ch;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == ':')) out.pop_back();
    return out;
}

const DlgControl* LabelOf(const DlgTemplate& t, const DlgControl& c) {
    if (IsClass(c, "Static")) return nullptr;
    const DlgControl* before = nullptr;
    for (const DlgControl& other : t.controls) {
        if (&other == &c) break;
        before = &other;
    }
    auto isLabel = [](const DlgControl* l) {
        return l && l->id == kStaticId && IsClass(*l, "Static") && !ReadableCaption(l->text).empty();
    };
    if (isLabel(before)) return before;
    for (const DlgControl& other : t.controls)
        if (isLabel(&other) && CaptionUnder(other, c)) return &other;
    return nullptr;
}

namespace {

// In order: a rule for the id's symbolic name; the control's own caption
// (buttons, check boxes, static texts); the static text that labels it.
std::string NameFrom(const Symbols& symbols, const DlgTemplate& t, const DlgControl& c) {
    const auto it = symbols.find(c.id);
    if (it != symbols.end())
        if (std::string name = RuleName(it->second, c); !name.empty()) return name;
    if (IsClass(c, "Button") || IsClass(c, "Static")) return ReadableCaption(c.text);
    const DlgControl* label = LabelOf(t, c);
    return label ? ReadableCaption(label->text) : std::string();
}

}  // namespace

std::string AccessibleName(const DlgTemplate& t, const DlgControl& c, const std::string& resourceHText) {
    return NameFrom(ReadControlSymbols(resourceHText), t, c);
}

std::string AccessibleName(const DlgTemplate& t, const DlgControl& c) { return NameFrom(EmbeddedSymbols(), t, c); }

}  // namespace tonarium
