/*
 * Turns resource-script text into a DlgTemplate with the place, styles and controls of one dialog.
 * ReadDefines first collects the numeric names of the resource header; the Lexer then cuts the
 * script into tokens, and the Parser walks them until Find meets the wanted id. Styles stay sets
 * of names rather than bits, so defaults, NOT and replacements all work on names. Malformed input
 * ends in a std::runtime_error, which gives the script line where a token is to blame. The panel's
 * own template is parsed once and then shared.
 */
#include "dialog/DialogTemplate.h"

#include "dialog/EmbeddedResources.h"
#include "res/resource.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace tonarium {

// Gives the first match in template order, so of several controls that share an id (static texts
// with -1, say) the later ones are not reachable this way. The pointer leads into `controls` and
// lasts no longer than that list stays unchanged.
const DlgControl* DlgTemplate::FindControl(int controlId) const {
    for (const DlgControl& c : controls)
        if (c.id == controlId) return &c;
    return nullptr;
}

namespace {

// Names a resource compiler takes from the platform headers. Anything else in
// a style expression is a typo that only the Windows build would otherwise catch.
// clang-format off
const std::set<std::string, std::less<>> kKnownStyles = {
    "WS_OVERLAPPED", "WS_POPUP", "WS_CHILD", "WS_MINIMIZE", "WS_VISIBLE", "WS_DISABLED",
    "WS_CLIPSIBLINGS", "WS_CLIPCHILDREN", "WS_MAXIMIZE", "WS_CAPTION", "WS_BORDER",
    "WS_DLGFRAME", "WS_VSCROLL", "WS_HSCROLL", "WS_SYSMENU", "WS_THICKFRAME", "WS_GROUP",
    "WS_TABSTOP", "WS_MINIMIZEBOX", "WS_MAXIMIZEBOX", "WS_SIZEBOX", "WS_OVERLAPPEDWINDOW",
    "WS_POPUPWINDOW",
    "WS_EX_DLGMODALFRAME", "WS_EX_NOPARENTNOTIFY", "WS_EX_TOPMOST", "WS_EX_ACCEPTFILES",
    "WS_EX_TRANSPARENT", "WS_EX_MDICHILD", "WS_EX_TOOLWINDOW", "WS_EX_WINDOWEDGE",
    "WS_EX_CLIENTEDGE", "WS_EX_CONTEXTHELP", "WS_EX_RIGHT", "WS_EX_LEFT", "WS_EX_RTLREADING",
    "WS_EX_LTRREADING", "WS_EX_LEFTSCROLLBAR", "WS_EX_RIGHTSCROLLBAR", "WS_EX_CONTROLPARENT",
    "WS_EX_STATICEDGE", "WS_EX_APPWINDOW", "WS_EX_LAYERED", "WS_EX_NOACTIVATE",
    "DS_ABSALIGN", "DS_SYSMODAL", "DS_LOCALEDIT", "DS_SETFONT", "DS_MODALFRAME",
    "DS_NOIDLEMSG", "DS_SETFOREGROUND", "DS_3DLOOK", "DS_FIXEDSYS", "DS_NOFAILCREATE",
    "DS_CONTROL", "DS_CENTER", "DS_CENTERMOUSE", "DS_CONTEXTHELP", "DS_SHELLFONT",
    "SS_LEFT", "SS_CENTER", "SS_RIGHT", "SS_ICON", "SS_BLACKRECT", "SS_GRAYRECT",
    "SS_WHITERECT", "SS_BLACKFRAME", "SS_GRAYFRAME", "SS_WHITEFRAME", "SS_SIMPLE",
    "SS_LEFTNOWORDWRAP", "SS_BITMAP", "SS_ETCHEDHORZ", "SS_ETCHEDVERT", "SS_ETCHEDFRAME",
    "SS_NOPREFIX", "SS_NOTIFY", "SS_CENTERIMAGE", "SS_SUNKEN", "SS_ENDELLIPSIS",
    "SS_PATHELLIPSIS", "SS_WORDELLIPSIS",
    "BS_PUSHBUTTON", "BS_DEFPUSHBUTTON", "BS_CHECKBOX", "BS_AUTOCHECKBOX", "BS_RADIOBUTTON",
    "BS_3STATE", "BS_AUTO3STATE", "BS_GROUPBOX", "BS_AUTORADIOBUTTON", "BS_OWNERDRAW",
    "BS_LEFTTEXT", "BS_TEXT", "BS_ICON", "BS_BITMAP", "BS_LEFT", "BS_RIGHT", "BS_CENTER",
    "BS_TOP", "BS_BOTTOM", "BS_VCENTER", "BS_PUSHLIKE", "BS_MULTILINE", "BS_NOTIFY",
    "BS_FLAT", "BS_RIGHTBUTTON",
    "ES_LEFT", "ES_CENTER", "ES_RIGHT", "ES_MULTILINE", "ES_UPPERCASE", "ES_LOWERCASE",
    "ES_PASSWORD", "ES_AUTOVSCROLL", "ES_AUTOHSCROLL", "ES_NOHIDESEL", "ES_OEMCONVERT",
    "ES_READONLY", "ES_WANTRETURN", "ES_NUMBER",
    "CBS_SIMPLE", "CBS_DROPDOWN", "CBS_DROPDOWNLIST", "CBS_OWNERDRAWFIXED",
    "CBS_OWNERDRAWVARIABLE", "CBS_AUTOHSCROLL", "CBS_OEMCONVERT", "CBS_SORT", "CBS_HASSTRINGS",
    "CBS_NOINTEGRALHEIGHT", "CBS_DISABLENOSCROLL", "CBS_UPPERCASE", "CBS_LOWERCASE",
    "LBS_NOTIFY", "LBS_SORT", "LBS_NOREDRAW", "LBS_MULTIPLESEL", "LBS_HASSTRINGS",
    "LBS_USETABSTOPS", "LBS_NOINTEGRALHEIGHT", "LBS_MULTICOLUMN", "LBS_WANTKEYBOARDINPUT",
    "LBS_EXTENDEDSEL", "LBS_DISABLENOSCROLL", "LBS_NOSEL", "LBS_STANDARD",
    "TBS_AUTOTICKS", "TBS_VERT", "TBS_HORZ", "TBS_TOP", "TBS_BOTTOM", "TBS_LEFT", "TBS_RIGHT",
    "TBS_BOTH", "TBS_NOTICKS", "TBS_ENABLESELRANGE", "TBS_FIXEDLENGTH", "TBS_NOTHUMB",
    "TBS_TOOLTIPS", "TBS_REVERSED", "TBS_DOWNISLEFT",
};
// clang-format on

// A control type's default style that any other member of its group replaces,
// as the bits of such a default are zero or contained in the others.
const std::map<std::string, std::set<std::string>> kReplaceableDefaults = {
    {"SS_LEFT", {"SS_CENTER", "SS_RIGHT", "SS_SIMPLE", "SS_LEFTNOWORDWRAP", "SS_ICON", "SS_BITMAP"}},
    {"ES_LEFT", {"ES_CENTER", "ES_RIGHT"}},
    {"CBS_SIMPLE", {"CBS_DROPDOWN", "CBS_DROPDOWNLIST"}},
    {"BS_PUSHBUTTON",
     {"BS_DEFPUSHBUTTON", "BS_CHECKBOX", "BS_AUTOCHECKBOX", "BS_RADIOBUTTON", "BS_3STATE", "BS_AUTO3STATE",
      "BS_GROUPBOX", "BS_AUTORADIOBUTTON", "BS_OWNERDRAW"}},
};

// What a short control statement leaves unsaid: its window class and the styles it starts with.
// Control inserts the defaults before it reads the statement's own styles, so that a NOT there can
// take one away.
struct ControlKind {
    const char* keyword;
    bool textFirst;  // "text, id, ..." rather than "id, ..."
    const char* windowClass;
    std::set<std::string> defaults;
};

// Keywords are in upper case because Control compares them with the upper-cased statement. CONTROL
// has no entry: it names its class itself and has its fields in another order.
const std::vector<ControlKind> kControlKinds = {
    {"LTEXT", true, "Static", {"SS_LEFT", "WS_GROUP"}},
    {"RTEXT", true, "Static", {"SS_RIGHT", "WS_GROUP"}},
    {"CTEXT", true, "Static", {"SS_CENTER", "WS_GROUP"}},
    {"PUSHBUTTON", true, "Button", {"BS_PUSHBUTTON", "WS_TABSTOP"}},
    {"DEFPUSHBUTTON", true, "Button", {"BS_DEFPUSHBUTTON", "WS_TABSTOP"}},
    {"CHECKBOX", true, "Button", {"BS_CHECKBOX", "WS_TABSTOP"}},
    {"AUTOCHECKBOX", true, "Button", {"BS_AUTOCHECKBOX", "WS_TABSTOP"}},
    {"RADIOBUTTON", true, "Button", {"BS_RADIOBUTTON"}},
    {"AUTORADIOBUTTON", true, "Button", {"BS_AUTORADIOBUTTON"}},
    {"GROUPBOX", true, "Button", {"BS_GROUPBOX"}},
    {"EDITTEXT", false, "Edit", {"ES_LEFT", "WS_BORDER", "WS_TABSTOP"}},
    {"COMBOBOX", false, "ComboBox", {"CBS_SIMPLE", "WS_TABSTOP"}},
    {"LISTBOX", false, "ListBox", {"LBS_NOTIFY", "WS_BORDER"}},
};

// Window classes are matched without regard to case; these get their usual spelling.
const std::map<std::string, std::string> kClassSpelling = {
    {"button", "Button"},
    {"static", "Static"},
    {"edit", "Edit"},
    {"combobox", "ComboBox"},
    {"listbox", "ListBox"},
    {"scrollbar", "ScrollBar"},
    {"msctls_trackbar32", "msctls_trackbar32"},
};

// The cast to unsigned char matters: std::tolower is undefined for a negative char, which a byte
// above 127 can be.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

enum class Tok { Ident, Number, String, Punct, End };

// `number` counts for Tok::Number alone. `line` is where the token starts; besides error messages,
// SkipLine depends on it to tell where a statement ends, as the tokens keep no line breaks.
struct Token {
    Tok kind = Tok::End;
    std::string text;  // an identifier, the digits, the unescaped string, the character
    long long number = 0;
    int line = 0;
};

[[noreturn]] void Fail(int line, const std::string& what) {
    throw std::runtime_error("dialog template, line " + std::to_string(line) + ": " + what);
}

// Splits resource-script text into tokens, dropping comments and preprocessor lines.
class Lexer {
public:
    // Keeps a view, so the text must outlive the Lexer; the tokens own copies of their text and
    // may outlive both.
    explicit Lexer(std::string_view text) : m_text(text) {}

    std::vector<Token> Run() {
        std::vector<Token> out;
        bool lineStart = true;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            // Comes before the isspace test, which would also accept a line break and skip it
            // uncounted.
            if (c == '\n') {
                ++m_line;
                ++m_pos;
                lineStart = true;
                continue;
            }
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++m_pos;
                continue;
            }
            // White space leaves lineStart set, so an indented directive is recognised too. A '#'
            // after other text on the line becomes an ordinary punctuation token.
            if (lineStart && c == '#') {
                SkipDirective();
                continue;
            }
            lineStart = false;
            if (Starts("//")) {
                while (m_pos < m_text.size() && m_text[m_pos] != '\n') ++m_pos;
            } else if (Starts("/*")) {
                SkipBlockComment();
            } else if (c == '"') {
                out.push_back(String());
            } else if (std::isdigit(static_cast<unsigned char>(c))) {
                out.push_back(Number());
            } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
                Token t{Tok::Ident, {}, 0, m_line};
                while (m_pos < m_text.size() &&
                       (std::isalnum(static_cast<unsigned char>(m_text[m_pos])) || m_text[m_pos] == '_'))
                    t.text += m_text[m_pos++];
                out.push_back(t);
            } else {
                out.push_back(Token{Tok::Punct, std::string(1, c), 0, m_line});
                ++m_pos;
            }
        }
        // The Parser counts on this last token: it looks ahead without a bounds check and stops
        // here. The text is what an error shows as found.
        out.push_back(Token{Tok::End, "end of text", 0, m_line});
        return out;
    }

private:
    // substr cuts the piece short near the end of the text, so a partial match compares unequal
    // instead of reading past it. m_pos may equal the text's size but not exceed it.
    bool Starts(std::string_view s) const { return m_text.substr(m_pos, s.size()) == s; }

    void SkipDirective() {
        while (m_pos < m_text.size() && m_text[m_pos] != '\n') {
            // A backslash right before the line break continues the directive. Both characters are
            // skipped, and the line is counted here because Run does not see this break; the final
            // break is left for Run to count.
            if (m_text[m_pos] == '\\' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '\n') {
                ++m_line;
                ++m_pos;
            }
            ++m_pos;
        }
    }

    void SkipBlockComment() {
        // Kept for the error: an unterminated comment runs to the end of the text, where the line
        // number would tell nothing about its start.
        const int startLine = m_line;
        m_pos += 2;
        while (!Starts("*/")) {
            if (m_pos >= m_text.size()) Fail(startLine, "unterminated comment");
            if (m_text[m_pos++] == '\n') ++m_line;
        }
        m_pos += 2;
    }

    // Takes the whole run of letters and digits first, so that "12ab" is one bad number and not 12
    // followed by a name. Suffixes then go and the rest is converted: "0x10L" becomes "0x10" and
    // gives 16. A leading zero does not mean octal: "010" gives 10.
    Token Number() {
        Token t{Tok::Number, {}, 0, m_line};
        std::size_t end = m_pos;
        while (end < m_text.size() && std::isalnum(static_cast<unsigned char>(m_text[end]))) ++end;
        t.text = std::string(m_text.substr(m_pos, end - m_pos));
        m_pos = end;
        std::string digits = t.text;
        while (!digits.empty() &&
               (digits.back() == 'L' || digits.back() == 'l' || digits.back() == 'U' || digits.back() == 'u'))
            digits.pop_back();
        const bool hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
        char* stop = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so a value left by an
        // earlier call would be taken for an error.
        errno = 0;
        t.number = std::strtoll(digits.c_str(), &stop, hex ? 16 : 10);
        if (digits.empty() || *stop != '\0') Fail(t.line, "bad number '" + t.text + "'");
        if (errno == ERANGE) Fail(t.line, "number out of range");
        return t;
    }

    Token String() {
        Token t{Tok::String, {}, 0, m_line};
        ++m_pos;
        for (;;) {
            // A string must close on the line it opens on. The check runs before each character,
            // so a missing quote is reported at the opening line instead of swallowing the
            // statements that follow.
            if (m_pos >= m_text.size() || m_text[m_pos] == '\n') Fail(t.line, "unterminated string");
            const char c = m_text[m_pos++];
            if (c == '"') {
                if (m_pos < m_text.size() && m_text[m_pos] == '"') {  // "" stands for one quote
                    t.text += '"';
                    ++m_pos;
                    continue;
                }
                return t;
            }
            if (c != '\\') {
                t.text += c;
                continue;
            }
            // The backslash may have been the last character of the text; without this check the
            // next read would go past the end.
            if (m_pos >= m_text.size()) Fail(t.line, "unterminated string");
            const char e = m_text[m_pos++];
            switch (e) {
                case 'n': t.text += '\n'; break;
                case 't': t.text += '\t'; break;
                case 'r': t.text += '\r'; break;
                case 'a': t.text += '\a'; break;
                case '\\': t.text += '\\'; break;
                case '"': t.text += '"'; break;
                default: Fail(t.line, std::string("unknown escape \\") + e);
            }
        }
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    int m_line = 1;
};

using Defines = std::map<std::string, long long, std::less<>>;

// Recursive descent over the Lexer's tokens, looking one token ahead. The token list must end with
// Tok::End, and `defines` is held by reference and must outlive the parser. Keywords match in
// either case, while defined names and styles must match exactly.
class Parser {
public:
    Parser(std::vector<Token> tokens, const Defines& defines) : m_tok(std::move(tokens)), m_defines(defines) {}

    // Integer expression: numbers, defined names, parentheses, unary +/-, binary + - |.
    long long Expr() {
        long long v = Primary();
        for (;;) {
            // The three operators rank equally and apply from left to right: 1 | 1 + 1 is (1 | 1)
            // + 1 = 2, where C++ would give 3. Parentheses change the order.
            if (IsPunct("+") || IsPunct("-")) {
                const Token op = Next();
                const long long rhs = Primary();
                // Signed overflow is undefined in C++, so the compiler's checked forms do the sum:
                // they store the result in `v` and return true when it did not fit.
                const bool overflow =
                    op.text == "+" ? __builtin_add_overflow(v, rhs, &v) : __builtin_sub_overflow(v, rhs, &v);
                if (overflow) Fail(op.line, "number out of range");
            } else if (IsPunct("|")) {
                Next();
                v |= Primary();
            } else {
                return v;
            }
        }
    }

    bool AtEnd() const { return Peek().kind == Tok::End; }

    // Reads the resources in order and returns at the first dialog with the id. Dialogs before it
    // are parsed in full, so a mistake in one of them fails the search; what comes after it is not
    // parsed.
    DlgTemplate Find(int dialogId) {
        while (!AtEnd()) {
            if (IsIdent("LANGUAGE")) {
                SkipLine();
                continue;
            }
            // Handled before the name and type are read, because a string table has no name in
            // front of its keyword.
            if (IsIdent("STRINGTABLE")) {
                SkipToBlock();
                continue;
            }
            const Token name = Next();
            const Token type = Next();
            if (type.kind != Tok::Ident) Fail(type.line, "expected a resource type after '" + name.text + "'");
            const std::string t = Upper(type.text);
            if (t == "DIALOGEX" || t == "DIALOG") {
                DlgTemplate dlg = Dialog(name, t == "DIALOGEX");
                if (dlg.id == dialogId) return dlg;
                continue;
            }
            // Some other resource: these carry statements and a block, the
            // rest a file name or data on their line, perhaps with a block.
            if (t == "VERSIONINFO" || t == "MENU" || t == "MENUEX" || t == "ACCELERATORS" || t == "TEXTINCLUDE" ||
                t == "DESIGNINFO" || t == "TOOLBAR") {
                SkipToBlock();
                continue;
            }
            // The type's line goes first, then a block if one follows: an icon entry with its file
            // name is done after the line, while a data resource may go on with BEGIN.
            SkipLine(type.line);
            if (IsBegin()) SkipBlock();
        }
        throw std::runtime_error("dialog template: no dialog with id " + std::to_string(dialogId));
    }

private:
    const Token& Peek() const { return m_tok[m_i]; }
    // Stays on the end token however often it is called, so reading past the end yields Tok::End
    // again and the caller's check reports it.
    Token Next() {
        const Token& t = m_tok[m_i];
        if (t.kind != Tok::End) ++m_i;
        return t;
    }
    bool IsPunct(const char* p) const { return Peek().kind == Tok::Punct && Peek().text == p; }
    bool IsIdent(const char* s) const { return Peek().kind == Tok::Ident && Upper(Peek().text) == s; }
    bool IsBegin() const { return IsIdent("BEGIN") || IsPunct("{"); }
    bool IsEnd() const { return IsIdent("END") || IsPunct("}"); }

    // Reports the token ahead, so it has to be called before that token is consumed.
    [[noreturn]] void Unexpected(const std::string& wanted) const {
        Fail(Peek().line, "expected " + wanted + " but found '" + Peek().text + "'");
    }

    void Comma() {
        if (!IsPunct(",")) Unexpected("','");
        Next();
    }

    bool OptionalComma() {
        if (!IsPunct(",")) return false;
        Next();
        return true;
    }

    std::string Str() {
        if (Peek().kind != Tok::String) Unexpected("a string");
        return Next().text;
    }

    // Takes the signed and the unsigned 32-bit range, as ids and sizes may be written either way.
    // The upper half wraps in the cast: 4294967295 becomes -1, the same as writing -1.
    int Int() {
        const long long v = Expr();
        if (v < -2147483648LL || v > 4294967295LL) Fail(Peek().line, "number out of range");
        return static_cast<int>(v);
    }

    long long Primary() {
        const Token t = Next();
        if (t.kind == Tok::Number) return t.number;
        if (t.kind == Tok::Ident) {
            const auto it = m_defines.find(t.text);
            if (it == m_defines.end()) Fail(t.line, "unknown name '" + t.text + "'");
            return it->second;
        }
        if (t.kind == Tok::Punct && (t.text == "-" || t.text == "+" || t.text == "(")) {
            // Each sign and parenthesis recurses; a hostile template must not
            // run the stack out.
            const Nesting nested(*this, t.line);
            if (t.text == "-") {
                const long long v = Primary();
                // The lowest long long has no positive counterpart, so negating it would overflow.
                // An expression such as -(-9223372036854775807 - 1) gets here.
                if (v == LLONG_MIN) Fail(t.line, "number out of range");
                return -v;
            }
            if (t.text == "+") return Primary();
            const long long v = Expr();
            if (!IsPunct(")")) Unexpected("')'");
            Next();
            return v;
        }
        Fail(t.line, "expected a number but found '" + t.text + "'");
    }

    // Far deeper than any resource script nests, far shallower than the stack.
    static constexpr int kMaxNesting = 256;

    class Nesting {
    public:
        // Counts the depth for as long as the object lives: "((1))" reaches 2, while "(1)+(2)"
        // does not pass 1. Depth 256 is accepted and 257 fails. When the constructor throws, its
        // destructor does not run and the count stays one too high, which no longer matters as the
        // exception ends the parse.
        Nesting(Parser& parser, int line) : m_parser(parser) {
            if (++m_parser.m_nesting > kMaxNesting) Fail(line, "too deeply nested");
        }
        ~Nesting() { --m_parser.m_nesting; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        Parser& m_parser;
    };

    // Style expression over names: "A | B | NOT C", applied in order to `styles`.
    void Styles(std::set<std::string>& styles) {
        for (;;) {
            bool remove = false;
            if (IsIdent("NOT")) {
                Next();
                remove = true;
            }
            const Token t = Next();
            // The set holds names, so a number could be neither stored nor matched against a later
            // NOT.
            if (t.kind == Tok::Number) Fail(t.line, "style '" + t.text + "' must be given by name");
            if (t.kind != Tok::Ident) Fail(t.line, "expected a style name but found '" + t.text + "'");
            if (!kKnownStyles.count(t.text)) Fail(t.line, "unknown style '" + t.text + "'");
            // With WS_CHILD and WS_VISIBLE already in the set, "NOT WS_VISIBLE | WS_TABSTOP"
            // leaves WS_CHILD and WS_TABSTOP. Removing a style that is not there does nothing, but
            // its name must still be a known one.
            if (remove)
                styles.erase(t.text);
            else
                styles.insert(t.text);
            if (!IsPunct("|")) return;
            Next();
        }
    }

    void SkipLine(int line) {
        while (!AtEnd() && Peek().line == line) Next();
    }
    void SkipLine() { SkipLine(Peek().line); }

    void SkipToBlock() {
        while (!IsBegin()) {
            if (AtEnd()) Fail(Peek().line, "missing BEGIN");
            Next();
        }
        SkipBlock();
    }

    // The next token must be the BEGIN or "{" that opens the block. Inner blocks raise the depth,
    // so the loop stops after the END that matches the first BEGIN. Those words inside a quoted
    // string do not count, being string tokens.
    void SkipBlock() {
        int depth = 0;
        do {
            if (AtEnd()) Fail(Peek().line, "missing END");
            if (IsBegin()) ++depth;
            if (IsEnd()) --depth;
            Next();
        } while (depth > 0);
    }

    int ResourceId(const Token& name) {
        if (name.kind == Tok::Number) return static_cast<int>(name.number);
        if (name.kind == Tok::Ident) {
            const auto it = m_defines.find(name.text);
            if (it != m_defines.end()) return static_cast<int>(it->second);
            return -1;  // a resource named by a string, which no caller asks for
        }
        if (name.kind == Tok::String) return -1;
        Fail(name.line, "expected a resource name but found '" + name.text + "'");
    }

    // The caller has already taken the name and the type, so reading starts at the position. The
    // statements before BEGIN may come in any order; the controls after it keep the order of the
    // script, which FindControl and LabelOf rely on.
    DlgTemplate Dialog(const Token& name, bool extended) {
        DlgTemplate dlg;
        dlg.id = ResourceId(name);
        Position(dlg);
        if (extended && OptionalComma()) Expr();  // help id

        bool styled = false;
        while (!IsBegin()) {
            if (Peek().kind != Tok::Ident) Unexpected("a dialog statement or BEGIN");
            const Token st = Next();
            const std::string key = Upper(st.text);
            if (key == "STYLE") {
                Styles(dlg.styles);
                styled = true;
            } else if (key == "EXSTYLE") {
                Styles(dlg.exStyles);
            } else if (key == "CAPTION") {
                dlg.caption = Str();
                // CAPTION and FONT imply a style of their own. They do not count as a STYLE
                // statement, so a dialog with a caption but no STYLE still gets the defaults
                // below.
                dlg.styles.insert("WS_CAPTION");
            } else if (key == "FONT") {
                dlg.fontPointSize = Int();
                Comma();
                dlg.fontName = Str();
                // weight, italic, character set
                while (OptionalComma()) Expr();
                dlg.styles.insert("DS_SETFONT");
            } else if (key == "MENU" || key == "CLASS" || key == "LANGUAGE" || key == "CHARACTERISTICS" ||
                       key == "VERSION") {
                SkipLine(st.line);
            } else {
                Fail(st.line, "unknown dialog statement '" + st.text + "'");
            }
        }
        // Without a STYLE statement the dialog gets these styles; with one, however short, it gets
        // what was written plus what CAPTION and FONT imply.
        if (!styled) dlg.styles.insert({"WS_POPUP", "WS_BORDER", "WS_SYSMENU"});
        Next();  // BEGIN

        while (!IsEnd()) {
            if (AtEnd()) Fail(Peek().line, "missing END");
            dlg.controls.push_back(Control());
        }
        Next();  // END
        return dlg;
    }

    // Reads one statement in either of two layouts. CONTROL has text, id, class, styles, then
    // position; the short forms have their text if they take one, then id, position and optional
    // styles. In both, extended styles and a help id may follow, the help id only after the
    // extended styles.
    DlgControl Control() {
        if (Peek().kind != Tok::Ident) Unexpected("a control statement");
        const Token kw = Next();
        DlgControl c;
        c.kind = Upper(kw.text);
        c.styles = {"WS_CHILD", "WS_VISIBLE"};

        if (c.kind == "CONTROL") {
            c.text = Str();
            Comma();
            c.id = Int();
            Comma();
            const Token cls = Next();
            if (cls.kind != Tok::String && cls.kind != Tok::Ident)
                Fail(cls.line, "expected a window class but found '" + cls.text + "'");
            // Known classes get one spelling whatever the script's case, so "BUTTON" is stored as
            // "Button"; an unknown class is kept as written.
            const auto spelled = kClassSpelling.find(Lower(cls.text));
            c.windowClass = spelled != kClassSpelling.end() ? spelled->second : cls.text;
            Comma();
            Styles(c.styles);
            Comma();
            Position(c);
            if (OptionalComma()) Styles(c.exStyles);
        } else {
            const ControlKind* kind = nullptr;
            for (const ControlKind& k : kControlKinds)
                if (c.kind == k.keyword) kind = &k;
            if (!kind) Fail(kw.line, "unknown control '" + kw.text + "'");
            c.windowClass = kind->windowClass;
            c.styles.insert(kind->defaults.begin(), kind->defaults.end());
            if (kind->textFirst) {
                c.text = Str();
                Comma();
            }
            c.id = Int();
            Comma();
            Position(c);
            if (OptionalComma()) {
                Styles(c.styles);
                if (OptionalComma()) Styles(c.exStyles);
            }
        }
        if (OptionalComma()) Expr();  // help id

        // Done last, when the final set is known. An EDITTEXT starts with ES_LEFT; if its styles
        // add ES_CENTER, both names are in the set and ES_LEFT is dropped here. In a bit mask
        // ES_LEFT is zero and would vanish by itself, but a name has to be erased.
        for (const auto& [fallback, others] : kReplaceableDefaults) {
            for (const std::string& o : others)
                if (c.styles.count(o)) c.styles.erase(fallback);
        }
        return c;
    }

    // x, y, cx, cy: a dialog's or a control's place and size.
    template <class Placed>
    void Position(Placed& c) {
        c.x = Int();
        Comma();
        c.y = Int();
        Comma();
        c.cx = Int();
        Comma();
        c.cy = Int();
    }

    std::vector<Token> m_tok;
    std::size_t m_i = 0;
    const Defines& m_defines;
    int m_nesting = 0;
};

// Every "#define NAME value" whose value is an integer expression.
Defines ReadDefines(const std::string& headerText) {
    // The window system's own button ids, which no resource header defines.
    Defines defines{{"IDOK", 1}, {"IDCANCEL", 2}};
    std::istringstream lines(headerText);
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t p = line.find_first_not_of(" \t");
        if (p == std::string::npos || line[p] != '#') continue;
        p = line.find_first_not_of(" \t", p + 1);
        if (p == std::string::npos || line.compare(p, 6, "define") != 0) continue;
        // `p + 6` steps over the word "define". The Lexer's view leads into a temporary string
        // that lasts until the end of this statement, which is enough as Run finishes within it.
        std::vector<Token> tokens = Lexer(line.substr(p + 6)).Run();
        if (tokens.size() < 3 || tokens[0].kind != Tok::Ident) continue;  // a guard with no value
        const std::string name = tokens[0].text;
        tokens.erase(tokens.begin());
        try {
            Parser value(std::move(tokens), defines);
            // The value may use names defined on earlier lines, as in "#define B A+1" after A. A
            // name defined further down is still unknown here, so such a line yields no entry.
            const long long v = value.Expr();
            // Something left over after the expression means that the value is not a plain
            // integer, and the name is skipped. A name defined twice keeps its later value.
            if (value.AtEnd()) defines[name] = v;
        } catch (const std::runtime_error&) {
            // Not an integer (a string, a macro with arguments): no id.
        }
    }
    return defines;
}

}  // namespace

// The defines come first because ids are looked up while the script is parsed. Names come from the
// header text alone: a #define within the script is dropped with the other directives. Throws
// std::runtime_error when the script is malformed or has no such dialog.
DlgTemplate ParseDialogTemplate(const std::string& rcText, const std::string& resourceHText, int dialogId) {
    const Defines defines = ReadDefines(resourceHText);
    Parser parser(Lexer(rcText).Run(), defines);
    return parser.Find(dialogId);
}

DlgTemplate EmbeddedDialogTemplate(int dialogId) {
    return ParseDialogTemplate(kEmbeddedDialogRc, kEmbeddedResourceH, dialogId);
}

// Parsed on the first call, which C++ lets one thread do while others wait; later calls return the
// same object. If parsing throws, nothing is kept and the next call tries again.
const DlgTemplate& TonariumDialogTemplate() {
    static const DlgTemplate dlg = EmbeddedDialogTemplate(IDD_TONARIUM_DIALOG);
    return dlg;
}

}  // namespace tonarium
