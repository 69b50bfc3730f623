// Reads a dialog template from resource-script text, so that a window backend
// without a resource compiler lays the panel out from the same source the
// Windows build compiles.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace tonarium {

struct DlgControl {
    std::string kind;         // "RTEXT", "CTEXT", "LTEXT", "PUSHBUTTON", "COMBOBOX", "EDITTEXT", "CONTROL", ...
    std::string windowClass;  // "Static", "Button", "ComboBox", "Edit", "msctls_trackbar32", ...
    int id = 0;
    std::string text;                  // escapes resolved: "Arp\nLevel" holds a line break
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    // Style names, including those the statement implies (WS_CHILD, WS_VISIBLE,
    // WS_TABSTOP for a PUSHBUTTON, WS_GROUP for a static text, ...), without
    // those removed with NOT.
    std::set<std::string> styles;
    bool Has(const std::string& s) const { return styles.count(s) != 0; }
    std::set<std::string> exStyles;
};

struct DlgTemplate {
    int id = 0;
    std::string caption;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::string fontName;
    int fontPointSize = 0;
    std::set<std::string> styles, exStyles;
    std::vector<DlgControl> controls;  // in template order, which is the tab order

    // The first control with this id, or null.
    const DlgControl* FindControl(int controlId) const;
};

// Parses the DIALOG or DIALOGEX resource `dialogId` out of `rcText`. Symbolic
// ids are resolved through the #define lines of `resourceHText`; preprocessor
// lines of `rcText` are skipped. Styles must be given by name. Throws
// std::runtime_error, naming the line, on anything it cannot read: among
// others "number out of range" for a number or sum beyond 64 bits and "too
// deeply nested" for more than 256 signs and parentheses within each other.
DlgTemplate ParseDialogTemplate(const std::string& rcText, const std::string& resourceHText, int dialogId);

// The template `dialogId` parsed from the resource script embedded at build
// time; throws as ParseDialogTemplate does.
DlgTemplate EmbeddedDialogTemplate(int dialogId);

// The panel's template IDD_TONARIUM_DIALOG, parsed once from the resource
// script embedded at build time.
const DlgTemplate& TonariumDialogTemplate();

}  // namespace tonarium
