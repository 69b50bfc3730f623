/*
 * Checks the dialog template that the panel window is built from, and the spoken names worked out
 * from it. One group of tests pins the built-in template control by control, then feeds small
 * scripts to ParseDialogTemplate to fix its syntax, its defaults and its error messages. The other
 * group looks controls up with FindControl and passes them to AccessibleName, first on the real
 * panel and then on a made-up layout where each naming rule can be seen alone. Positions in the
 * control list matter throughout, because tab order is also what ties a static text to the control
 * after it.
 */
#include "dialog/ControlNames.h"
#include "dialog/DialogTemplate.h"
#include "res/resource.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tonarium {

namespace {

using Styles = std::set<std::string>;

TEST(PanelTemplate, TonariumDialogHoldsItsFortyEightControlsInTabOrder) {
    const DlgTemplate& t = TonariumDialogTemplate();
    EXPECT_EQ(t.id, IDD_TONARIUM_DIALOG);
    EXPECT_EQ(t.caption, "Tonarium Mixer");
    // The outer parentheses are needed: without them the preprocessor would take the commas inside
    // the braces as separators between macro arguments.
    EXPECT_EQ((std::vector<int>{t.x, t.y, t.cx, t.cy}), (std::vector<int>{0, 0, 479, 268}));
    EXPECT_EQ(t.fontName, "MS Shell Dlg");
    EXPECT_EQ(t.fontPointSize, 8);
    for (const char* s :
         {"WS_POPUP", "WS_VISIBLE", "WS_CAPTION", "WS_SYSMENU", "WS_MINIMIZEBOX", "DS_MODALFRAME", "DS_SHELLFONT"})
        EXPECT_TRUE(t.styles.count(s)) << s;
    // Dialog styles are checked only for these names being present or absent, so another style
    // could be added unnoticed; the extended styles below must match exactly.
    for (const char* s : {"WS_THICKFRAME", "WS_MAXIMIZEBOX"}) EXPECT_FALSE(t.styles.count(s)) << s;
    EXPECT_EQ(t.exStyles, Styles{"WS_EX_APPWINDOW"});

    // The order here is the tab order, and the tests below address controls by their zero-based
    // place in it. Moving a control in the template therefore means updating this list, the index
    // ranges in the loop and the row indexes. The seven entries of -1 are texts that share
    // IDC_STATIC.
    const std::vector<int> ids = {-1,   1034, 1036, 1006, 1011, 1000, 1001, 1002, 1003, 1004, 1005, 1007,
                                  1008, 1009, 1010, 1012, 1013, 1025, 1035, 1015, 1016, 1017, 1018, 1019,
                                  1020, 1021, 1023, 1024, 1014, 1026, 1027, 1028, 1029, 1030, 1031, 1032,
                                  1033, 1039, 1040, -1,   1038, 1037, 1022, -1,   -1,   -1,   -1,   -1};
    std::vector<int> got;
    for (const DlgControl& c : t.controls) got.push_back(c.id);
    // Fatal on purpose: once the list matches, there are 48 controls, so the fixed indexes used
    // further down, up to 47, stay in bounds.
    ASSERT_EQ(got, ids);

    for (std::size_t i = 0; i < t.controls.size(); ++i) {
        const DlgControl& c = t.controls[i];
        // Traces count from one while the rows below count from zero, so a failure reported for
        // "control 28" belongs to the row with index 27.
        SCOPED_TRACE("control " + std::to_string(i + 1));
        EXPECT_TRUE(c.Has("WS_CHILD") && c.Has("WS_VISIBLE"));
        // Static texts must never take the keyboard focus, while every other class must be
        // reachable with Tab.
        if (c.windowClass == "Static") {
            EXPECT_TRUE(c.Has("WS_GROUP"));
            EXPECT_FALSE(c.Has("WS_TABSTOP"));
        } else {
            EXPECT_TRUE(c.Has("WS_TABSTOP"));
        }
        const int n = static_cast<int>(i);
        if (n >= 5 && n < 19) {  // tone and effect faders
            // The nine tone faders sit 32 units apart: index 5 gives 14 and index 13 gives 14 + 32
            // * 8 = 270, the x that the row for index 13 repeats. The five effect faders, indexes
            // 14 to 18, are 31 apart and so are listed outright.
            const int x = n < 14 ? 14 + 32 * (n - 5) : std::vector<int>{320, 351, 382, 413, 444}[n - 14];
            EXPECT_EQ(c.windowClass, "msctls_trackbar32");
            EXPECT_EQ((std::vector<int>{c.x, c.y, c.cx, c.cy}), (std::vector<int>{x, 35, 18, 165}));
        }
        // The nine controls after the faders follow the same 32-unit step, each 4 units right of
        // its tone fader's left edge: index 27 gives 18 + 32 * 8 = 274.
        if (n >= 19 && n < 28) {
            EXPECT_EQ(c.x, 18 + 32 * (n - 19));
        }
    }

    struct Row {
        std::size_t index;
        const char* windowClass;
        const char* text;
        int x, y, cx, cy;
        // Styles that must be present; extra ones are not reported, and an empty set checks no
        // style at all.
        Styles has;
    };
    const Row rows[] = {
        {0, "Static", "Tonarium Scale:", 10, 15, 58, 8, {"SS_RIGHT"}},
        {1, "ComboBox", "", 73, 12, 211, 184, {"CBS_DROPDOWNLIST", "CBS_SORT", "WS_VSCROLL"}},
        {2, "Button", "Default", 314, 11, 48, 16, {"BS_MULTILINE"}},
        {13, "msctls_trackbar32", "", 270, 35, 18, 165, {"TBS_VERT", "TBS_BOTH", "TBS_NOTICKS", "TBS_ENABLESELRANGE"}},
        {27, "Button", "Arp", 274, 208, 23, 10, {"BS_AUTOCHECKBOX"}},
        {28, "Edit", "", 9, 222, 27, 12, {"ES_NUMBER", "ES_RIGHT", "ES_AUTOHSCROLL", "WS_BORDER"}},
        {36, "Edit", "", 264, 222, 27, 12, {"ES_NUMBER", "ES_RIGHT", "ES_AUTOHSCROLL", "WS_BORDER"}},
        {37, "Static", "xxx", 311, 222, 34, 8, {"SS_CENTER"}},
        {39, "Static", "Use keys 'A' ... 'L' to play tones at volume:", 4, 242, 145, 8, {"SS_RIGHT"}},
        {40, "msctls_trackbar32", "", 150, 239, 147, 16, {"TBS_BOTH", "TBS_NOTICKS", "TBS_ENABLESELRANGE"}},
        {41, "Button", "Make Delay be 4/3 Arp Period", 314, 239, 113, 16, {}},
        {43, "Static", "Arp\nLevel", 346, 205, 27, 18, {"SS_CENTER"}},
        {47, "Static", "Echo\nDelay", 377, 205, 27, 18, {"SS_CENTER"}},
    };
    for (const Row& r : rows) {
        const DlgControl& c = t.controls[r.index];
        SCOPED_TRACE("control " + std::to_string(r.index + 1));
        EXPECT_EQ(c.windowClass, r.windowClass);
        EXPECT_EQ(c.text, r.text);
        EXPECT_EQ((std::vector<int>{c.x, c.y, c.cx, c.cy}), (std::vector<int>{r.x, r.y, r.cx, r.cy}));
        for (const std::string& s : r.has) EXPECT_TRUE(c.Has(s)) << s;
    }
    // The rows can only demand styles, so contradictory ones are ruled out here: the fader at
    // index 40 is 147 wide and 16 high and must not be vertical, a right-aligned edit must not
    // also be left-aligned, and a drop-down list must not also be a simple combo box.
    EXPECT_FALSE(t.controls[40].Has("TBS_VERT"));
    EXPECT_FALSE(t.controls[28].Has("ES_LEFT"));
    EXPECT_FALSE(t.controls[1].Has("CBS_SIMPLE"));
}

// Mixes in what a real resource header holds besides plain numbers: an include guard, a define
// without a value, one built from another (IDC_B is 10 + 1 = 11), a conditional block, a negative
// id in parentheses and a string. None of these may stop the ids from being read.
const char kHeader[] =
    "#ifndef X_H\n#define X_H\n"
    "#define IDD_X 7\n#define IDD_Y 8\n#define IDC_A 10\n#define IDC_B (IDC_A + 1)\n"
    "#ifndef IDC_STATIC\n#define IDC_STATIC (-1)\n#endif\n#define NAME \"text\"\n#endif\n";

TEST(PanelTemplate, ParserReadsResourceScriptSyntax) {
    const std::string rc = R"rc(#include "x.h"
/* a comment
   over lines */
1 ICON "app.ico"
1 VERSIONINFO
 FILEVERSION 1,0,0,1
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
  END
END
IDD_Y DIALOGEX 0, 0, 10, 10
BEGIN
  LTEXT "other",IDC_A,0,0,1,1
END
IDD_X DIALOGEX 1, 2, 0x10, 20   // no STYLE: the statement's defaults
CAPTION "Say ""hi"""
FONT 9, "Tahoma"
{
  LTEXT "a\tb\\c",IDC_STATIC,1,2,3,4
  EDITTEXT IDC_B,1,2,3,4,ES_NUMBER | NOT WS_BORDER
  CONTROL "Go",IDC_A,BUTTON,BS_DEFPUSHBUTTON | WS_TABSTOP,
          5,6,7,8,WS_EX_CLIENTEDGE
  PUSHBUTTON "P",-2,0,0,1,1,NOT WS_TABSTOP
}
)rc";
    // Asking for 7 must pass over IDD_Y, which stands first in the script with id 8. The width
    // 0x10 comes back as 16.
    const DlgTemplate t = ParseDialogTemplate(rc, kHeader, 7);
    EXPECT_EQ(t.caption, "Say \"hi\"");
    EXPECT_EQ((std::vector<int>{t.x, t.y, t.cx, t.cy}), (std::vector<int>{1, 2, 16, 20}));
    EXPECT_EQ(t.fontName, "Tahoma");
    EXPECT_EQ(t.fontPointSize, 9);
    // With no STYLE statement the dialog starts as a bordered popup with a system menu; CAPTION
    // then adds WS_CAPTION and FONT adds DS_SETFONT.
    EXPECT_EQ(t.styles, (Styles{"WS_POPUP", "WS_BORDER", "WS_SYSMENU", "WS_CAPTION", "DS_SETFONT"}));
    ASSERT_EQ(t.controls.size(), 4u);

    EXPECT_EQ(t.controls[0].text, "a\tb\\c");
    EXPECT_EQ(t.controls[0].id, -1);
    EXPECT_EQ(t.controls[0].styles, (Styles{"WS_CHILD", "WS_VISIBLE", "SS_LEFT", "WS_GROUP"}));

    EXPECT_EQ(t.controls[1].windowClass, "Edit");
    EXPECT_EQ(t.controls[1].id, 11);
    // NOT takes the default border away, while ES_NUMBER is added to the other defaults instead of
    // replacing them.
    EXPECT_EQ(t.controls[1].styles, (Styles{"WS_CHILD", "WS_VISIBLE", "ES_LEFT", "ES_NUMBER", "WS_TABSTOP"}));

    EXPECT_EQ(t.controls[2].kind, "CONTROL");
    EXPECT_EQ(t.controls[2].windowClass, "Button");
    EXPECT_EQ(t.controls[2].text, "Go");
    EXPECT_EQ((std::vector<int>{t.controls[2].x, t.controls[2].y, t.controls[2].cx, t.controls[2].cy}),
              (std::vector<int>{5, 6, 7, 8}));
    // A generic CONTROL gets only the child and visible styles by itself; its tab stop is here
    // because the script asks for it. The value after the rectangle goes to the extended styles.
    EXPECT_EQ(t.controls[2].styles, (Styles{"WS_CHILD", "WS_VISIBLE", "BS_DEFPUSHBUTTON", "WS_TABSTOP"}));
    EXPECT_EQ(t.controls[2].exStyles, Styles{"WS_EX_CLIENTEDGE"});

    EXPECT_EQ(t.controls[3].id, -2);
    // PUSHBUTTON brings a tab stop by default, which NOT WS_TABSTOP must remove without touching
    // the button type.
    EXPECT_EQ(t.controls[3].styles, (Styles{"WS_CHILD", "WS_VISIBLE", "BS_PUSHBUTTON"}));

    const DlgTemplate other = ParseDialogTemplate(rc, kHeader, 8);
    ASSERT_EQ(other.controls.size(), 1u);
    EXPECT_EQ(other.controls[0].text, "other");
}

TEST(PanelTemplate, ParserRejectsBadInputNamingTheLine) {
    const std::pair<const char*, std::vector<const char*>> cases[] = {
        {"7 DIALOGEX 0,0,1,1\nBEGIN\n  LTEXT \"a\",1,0,0,1,1,SS_RIHGT\nEND\n", {"line 3", "SS_RIHGT"}},
        {"7 DIALOGEX 0,0,1,1\nBEGIN\n  LTEXT \"a\" 1,0,0,1,1\nEND\n", {"line 3", "','"}},
        {"7 DIALOGEX 0,0,1,1\nBEGIN\n  LTEXT \"a\",IDC_NOPE,0,0,1,1\nEND\n", {"line 3", "IDC_NOPE"}},
        {"7 DIALOGEX 0,0,1,1\nSTYLE 0x80000000\nBEGIN\nEND\n", {"line 2", "by name"}},
        {"7 DIALOGEX 0,0,1,1\nBEGIN\n  LTEXT \"a,1,0,0,1,1\nEND\n", {"line 3", "unterminated"}},
        {"7 DIALOGEX 0,0,1,1\nBEGIN\n  SLIDER \"a\",1,0,0,1,1\nEND\n", {"line 3", "SLIDER"}},
        {"7 DIALOGEX 0,0,1,1\nBEGIN\n  LTEXT \"a\",1,0,0,1,1\n", {"line 4", "END"}},
        {"8 DIALOGEX 0,0,1,1\nBEGIN\nEND\n", {"no dialog with id 7"}},
    };
    for (const auto& [rc, fragments] : cases) {
        try {
            ParseDialogTemplate(rc, kHeader, 7);
            // Reached only when the parser accepts the script. The failure is not fatal, so the
            // remaining cases still run.
            ADD_FAILURE() << "accepted:\n" << rc;
        } catch (const std::runtime_error& e) {
            for (const char* f : fragments) EXPECT_NE(std::string(e.what()).find(f), std::string::npos) << e.what();
        }
    }
}

// Arithmetic past 64 bits and runaway nesting are errors, not overflows: the
// parser must neither wrap nor exhaust the stack on a hostile template.
TEST(PanelTemplate, ParserRejectsOverflowAndDeepNesting) {
    const std::string deepParens = std::string(100000, '(') + "1" + std::string(100000, ')');
    const std::string deepSigns = std::string(100000, '-') + "1";
    // The limits are those of a signed 64-bit number. In the third case 0-9223372036854775807-1 is
    // exactly the smallest value and still fits; only the last -1 leaves the range. The fourth
    // negates that smallest value, which has no positive counterpart. The next two are literals
    // that are already too large before any arithmetic.
    const std::pair<std::string, const char*> cases[] = {
        {"1 DIALOG 9223372036854775807+1,0,0,0\nBEGIN\nEND\n", "number out of range"},
        {"1 DIALOG -9223372036854775807-2,0,0,0\nBEGIN\nEND\n", "number out of range"},
        {"1 DIALOG 0-9223372036854775807-1-1,0,0,0\nBEGIN\nEND\n", "number out of range"},
        {"1 DIALOG -(-9223372036854775807-1),0,0,0\nBEGIN\nEND\n", "number out of range"},
        {"1 DIALOG 9223372036854775808,0,0,0\nBEGIN\nEND\n", "number out of range"},
        {"1 DIALOG 0x10000000000000000,0,0,0\nBEGIN\nEND\n", "number out of range"},
        {"1 DIALOG " + deepParens + ",0,0,0\nBEGIN\nEND\n", "too deeply nested"},
        {"1 DIALOG " + deepSigns + ",0,0,0\nBEGIN\nEND\n", "too deeply nested"},
    };
    for (const auto& [rc, message] : cases) {
        // Shortened because the nested scripts run to 100,000 characters and more, which would
        // swamp the failure output.
        SCOPED_TRACE(rc.substr(0, 60));
        try {
            ParseDialogTemplate(rc, kHeader, 1);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("line 1: "), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }

    // Sums within range still work, and so does sensible nesting; a define
    // that overflows is no id, so using it is an unknown name.
    const DlgTemplate t = ParseDialogTemplate(
        "1 DIALOG 9223372036854775807-9223372036854775806, ((((2)))), -(-3), 4294967295\nBEGIN\nEND\n", kHeader, 1);
    // The subtraction leaves 1, the parentheses 2 and the double negation 3. The height 4294967295
    // fits the 64-bit arithmetic but not an int, and is expected as -1, its low 32 bits.
    EXPECT_EQ((std::vector<int>{t.x, t.y, t.cx, t.cy}), (std::vector<int>{1, 2, 3, -1}));
    try {
        ParseDialogTemplate("1 DIALOG BIG,0,0,0\nBEGIN\nEND\n", "#define BIG (9223372036854775807+1)\n", 1);
        ADD_FAILURE() << "accepted an overflowing define";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("unknown name 'BIG'"), std::string::npos) << e.what();
    }
}

// What a screen reader reads for each control of the panel: one name per
// control, taken from the template's captions and the ids' symbolic names.
TEST(PanelControlNames, EveryControlOfThePanelHasItsOwnName) {
    const DlgTemplate& t = TonariumDialogTemplate();
    const std::pair<int, const char*> rows[] = {
        {IDC_TONE_1, "Tone 1 level"},
        {IDC_TONE_5, "Tone 5 level"},
        {IDC_TONE_9, "Tone 9 level"},
        {IDC_FREQ_5, "Tone 5 frequency"},
        {IDC_ARP_1, "Arp 1"},
        {IDC_ARP_5, "Arp 5"},
        {IDC_ARP_SPEED, "Arp Speed"},  // the captions under the effect faders
        {IDC_ARP_LEVEL, "Arp Level"},
        {IDC_ECHO_DELAY, "Echo Delay"},
        {IDC_ECHO_LEVEL, "Echo Level"},
        {IDC_WHITE_NOISE, "White Noise"},
        {IDC_KEY_VOLUME, "Key Volume"},
        {IDC_SCALE, "Tonarium Scale"},  // the caption before it, without its colon
        {IDC_DEFAULT, "Default"},
        {IDC_DELAY_FROM_ARP, "Make Delay be 4/3 Arp Period"},
        {IDC_DONATE, "Donate"},
        {IDC_ARP_PERIOD_TEXT, "Arp period"},
        {IDC_ECHO_DELAY_TEXT, "Echo delay time"},
    };
    for (const auto& [id, name] : rows) {
        const DlgControl* c = t.FindControl(id);
        // Stops the test before a null control is dereferenced on the next line.
        ASSERT_NE(c, nullptr) << id;
        EXPECT_EQ(AccessibleName(t, *c), name) << id;
    }

    std::set<std::string> seen;
    int named = 0;
    for (const DlgControl& c : t.controls) {
        const std::string name = AccessibleName(t, c);
        EXPECT_FALSE(name.empty()) << c.id << " " << c.text;
        // Unnumbered texts need a name but not one of their own: the caption "Arp\nLevel" reads
        // the same as the fader above it, so counting it would report a false duplicate.
        if (c.id == IDC_STATIC) continue;
        ++named;
        // Compared without case, since names that differ only in capitals sound alike. The cast to
        // unsigned char matters because tolower is undefined for negative values other than EOF.
        std::string folded;
        for (char ch : name) folded += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(seen.insert(folded).second) << "two controls are both called " << name;
    }
    // 48 controls less the 7 that carry IDC_STATIC; this guards against the loop skipping more
    // than those.
    EXPECT_EQ(named, 41);
}

TEST(PanelControlNames, LabelsBeforeAndUnderAControlAndCaptionsAsRead) {
    const char header[] =
        "#define IDC_LEVEL 10\n#define IDC_EDIT 11\n#define IDC_ALONE 12\n#define IDC_ARP_SPEED 13\n"
        "#define IDC_ARP_2 14\n#define IDC_TONE_X 15\n#define IDC_FAR 16\n";
    // Both order and geometry are part of the test: a static text can name the control that
    // follows it or a fader above it, so moving a line or changing a coordinate can change the
    // expected names.
    const std::string rc = R"rc(7 DIALOGEX 0, 0, 200, 200
BEGIN
  CONTROL "",IDC_LEVEL,"msctls_trackbar32",TBS_VERT,10,10,18,100
  LTEXT "&Pitch && tone:",-1,0,120,40,8
  EDITTEXT IDC_EDIT,50,120,20,12
  EDITTEXT IDC_ALONE,80,120,20,12
  CONTROL "",IDC_ARP_SPEED,"msctls_trackbar32",TBS_VERT,100,10,18,100
  CTEXT "Fast\nSlow",-1,95,112,27,18
  CONTROL "Arp",IDC_ARP_2,"Button",BS_AUTOCHECKBOX,0,150,20,10
  CONTROL "",IDC_TONE_X,"msctls_trackbar32",TBS_VERT,150,10,18,100
  CONTROL "",IDC_FAR,"msctls_trackbar32",TBS_VERT,40,10,18,100
  CTEXT "Too far",-1,35,130,27,8
  LTEXT "Under",-1,4,111,30,8
END
)rc";
    const DlgTemplate t = ParseDialogTemplate(rc, header, 7);
    // The fader with id 10 spans x 10 to 28 and ends at y 110; "Under" spans 4 to 34, so both
    // centre on 19, one unit apart vertically. It wins over "Pitch", centred on 20 but 10 units
    // below. "Too far" is centred within half a unit of fader 16 but starts 20 units below it, so
    // that fader stays unnamed.
    const std::pair<int, const char*> rows[] = {
        {10, "Under"},         // a caption under a fader, centred on it
        {11, "Pitch & tone"},  // the static text before it in tab order
        {12, ""},              // an edit after an edit: nothing names it
        {13, "Fast Slow"},     // the symbol needs digits for the "IDC_ARP_" rule
        {14, "Arp 2"},         // the box's own text and the id's number
        {15, ""},              // "IDC_TONE_X" is no tone
        {16, ""},              // a caption too far below names nothing
    };
    for (const auto& [id, name] : rows) {
        const DlgControl* c = t.FindControl(id);
        ASSERT_NE(c, nullptr) << id;
        EXPECT_EQ(AccessibleName(t, *c, header), name) << id;
    }
    EXPECT_EQ(ReadableCaption("Arp\nLevel"), "Arp Level");
    EXPECT_EQ(ReadableCaption("Tonarium Scale:"), "Tonarium Scale");
    EXPECT_EQ(ReadableCaption("Use keys 'A' ... 'L' to play tones at volume:"),
              "Use keys 'A' ... 'L' to play tones at volume");
    // A carriage return and line feed together become one space, a single & is a shortcut marker
    // and disappears, and a doubled && stands for one real ampersand.
    EXPECT_EQ(ReadableCaption("&Save\r\n&& quit"), "Save & quit");
}

}  // namespace

}  // namespace tonarium
