/*
 * Turns mix text into a Scene and back. ParseMix checks the size and encoding, parses the TOML,
 * then hands each key's value to a setter found in a map; the setter checks it, mostly through
 * Reader, and stores it in the scene or returns the error text. Setters hold references to the
 * scene, the document and the Reader, so they may run only while ParseMix does. The first error
 * ends the parse, and the half-filled scene is dropped. FormatMix writes the settings under the
 * same keys, and WriteMixFile sends that text through a ReplacingFile, committing last.
 */
#include "mix/MixFile.h"

#include "platform/Escape.h"
#include "platform/ReplacingFile.h"
#include "mix/SmallFile.h"
#include "mix/Timeline.h"
#include "mix/TomlText.h"
#include "platform/WideText.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <type_traits>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tonarium {

namespace {

// The wording completes an "expected ..., got ..." message, so each name carries its own article.
const char* TypeName(const toml::value& value) {
    switch (value.type()) {
        case toml::value_t::string: return "a string";
        case toml::value_t::integer: return "a whole number";
        case toml::value_t::floating: return "a number with a fraction";
        case toml::value_t::boolean: return "true or false";
        case toml::value_t::array: return "a list";
        case toml::value_t::table: return "a table";
        default: return "a date or time";
    }
}

// A number, whole or not; -1, which no reader of one takes, for anything else.
double NumberOf(const toml::value& value) {
    return value.is_integer()    ? static_cast<double>(value.as_integer())
           : value.is_floating() ? value.as_floating()
                                 : -1;
}

// A refused value where a number was expected: a number as the file writes
// it, anything else by its type.
std::string ShownNumber(const toml::value& value) {
    return value.is_integer() || value.is_floating() ? TomlDocument::SourceText(value) : TypeName(value);
}

// Checks values and words the errors for the setters in ParseMix. Results come back as a variant
// whose string alternative is always the finished error message.
class Reader {
public:
    Reader(const std::string& file, const TomlDocument& doc) : m_file(file), m_doc(doc) {}

    // The file name was escaped once by ParseMix, so only the key, which comes straight from the
    // file, is escaped here.
    std::string Error(const toml::value& value, const std::string& key, const std::string& what) const {
        return m_file + ":" + std::to_string(m_doc.LineOf(value)) + ": key '" + Escape(key) + "': " + what;
    }

    // A whole number in lo..hi, or the error.
    std::variant<std::int64_t, std::string> Int(const toml::value& value, const std::string& key, std::int64_t lo,
                                                std::int64_t hi, const std::string& expected) const {
        // A float is refused even when it has no fraction: 5.0 is not taken for 5.
        if (!value.is_integer()) return Error(value, key, "expected " + expected + ", got " + TypeName(value));
        const std::int64_t n = value.as_integer();
        if (n < lo || n > hi) {
            // toml11 holds a number too large for 64 bits as the largest it
            // can (the smallest when negative): show it as the file writes it.
            using Limits = std::numeric_limits<std::int64_t>;
            const bool atEnd = n == Limits::max() || n == Limits::min();
            return Error(
                value, key,
                "expected " + expected + ", got " + (atEnd ? TomlDocument::SourceText(value) : std::to_string(n)));
        }
        return n;
    }

    // A list of exactly `count` whole numbers in lo..hi (any count when
    // `count` is 0), or the error.
    std::variant<std::vector<std::int64_t>, std::string> List(const toml::value& value, const std::string& key,
                                                              std::size_t count, std::int64_t lo, std::int64_t hi,
                                                              const std::string& expected) const {
        if (!value.is_array()) return Error(value, key, "expected a list of " + expected + ", got " + TypeName(value));
        const auto& a = value.as_array();
        // With a count of 0 this check is skipped, so an empty list passes and gives an empty
        // vector.
        if (count && a.size() != count)
            return Error(value, key,
                         "expected " + std::to_string(count) + " of " + expected + ", got " + std::to_string(a.size()));
        std::vector<std::int64_t> out;
        for (const toml::value& e : a) {
            // The element itself is passed, not the list, so in a list spread over several lines
            // the error names the line of the bad number.
            auto n = Int(e, key, lo, hi, expected);
            if (auto* err = std::get_if<std::string>(&n)) return *err;
            out.push_back(std::get<std::int64_t>(n));
        }
        return out;
    }

private:
    // Both are references: the escaped name and the document must outlive the Reader.
    const std::string& m_file;
    const TomlDocument& m_doc;
};

std::string Range(std::int64_t lo, std::int64_t hi) { return std::to_string(lo) + ".." + std::to_string(hi); }

constexpr const char* kFormatKey = "format";

// "120 s", "2.5 s".
std::string SecondsText(double seconds) {
    char text[32];
    // %g drops trailing zeros and keeps six significant digits, so its longest output fits the
    // buffer with room to spare.
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

// "key         = ": the values line up under one another.
std::string Padded(const std::string& key) {
    // "format" gets 6 spaces and "frequencies" 1, which puts both equals signs in the same column;
    // a key of 12 or more characters still gets one space.
    return key + std::string(key.size() < 12 ? 12 - key.size() : 1, ' ') + "= ";
}

}  // namespace

// Builds the setters first, then checks the format number, then reads the root table. A step's
// table is read by the same readTable, called from inside the "step" setter, with a key map of its
// own.
std::variant<Scene, std::string> ParseMix(std::string_view text, const std::string& fileName) {
    const std::string file = Escape(fileName);
    // ReadMixFile applies the same limit while reading; this one covers callers that pass text
    // directly. The shift by 20 turns bytes into MiB: 1 << 20 is shown as 1.
    if (text.size() > kMaxMixFileBytes)
        return file + ": larger than " + std::to_string(kMaxMixFileBytes >> 20) + " MiB; not a mix file";
    const std::string whole(text);
    int badLine = 0;
    if (!IsUtf8(whole, badLine)) return file + ":" + std::to_string(badLine) + ": not UTF-8 text; not a mix file";
    auto parsed = ParseToml(whole, "a mix file");
    if (const auto* fault = std::get_if<TomlFault>(&parsed)) return Describe(*fault, file);
    const TomlDocument& doc = std::get<TomlDocument>(parsed);
    const Reader r(file, doc);

    using Setter = std::function<std::optional<std::string>(const toml::value&, const std::string&)>;
    auto level = [&](std::optional<int>& field, std::int64_t hi, const std::string& expected,
                     std::int64_t lo = 0) -> Setter {
        // The bounds and the wording are captured by copy because they are parameters of a call
        // that has returned by the time the setter runs; the field and the Reader live on in
        // ParseMix.
        return [&field, lo, hi, expected, &r](const toml::value& value,
                                              const std::string& key) -> std::optional<std::string> {
            auto n = r.Int(value, key, lo, hi, expected);
            if (auto* err = std::get_if<std::string>(&n)) return *err;
            // The range was checked first, so the cast keeps the value as long as hi fits an int.
            field = static_cast<int>(std::get<std::int64_t>(n));
            return std::nullopt;
        };
    };
    // Nine whole numbers 0..hi, one per tone, into (tone, value) pairs.
    auto perTone = [&](auto& field, std::int64_t hi, const std::string& expected) -> Setter {
        return
            [&field, hi, expected, &r](const toml::value& value, const std::string& key) -> std::optional<std::string> {
                using Value = typename std::decay_t<decltype(field)>::value_type::second_type;
                // Asking for exactly kToneCount numbers is what makes v[i] below valid for every
                // tone; a shorter list has already been refused.
                auto l = r.List(value, key, kToneCount, 0, hi, expected);
                if (auto* err = std::get_if<std::string>(&l)) return *err;
                const auto& v = std::get<std::vector<std::int64_t>>(l);
                // The value type comes from the field's own pairs, so one setter serves both
                // frequencies and levels. Every tone gets a pair, even one whose value is 0.
                for (int i = 0; i < kToneCount; ++i) field.emplace_back(i, static_cast<Value>(v[i]));
                return std::nullopt;
            };
    };
    // A kind is one of its names, as a string.
    auto named = [&](std::optional<int>& field, const NumberSetting& n) -> Setter {
        return [&field, &n, &r](const toml::value& value, const std::string& key) -> std::optional<std::string> {
            // -1 stands for a value that is not a string, and any negative result is refused. The
            // message then quotes a string as written, escaped, but gives anything else by its
            // type.
            const int v = value.is_string() ? ValueOfName(n, value.as_string().str) : -1;
            if (v < 0)
                return r.Error(value, key,
                               "expected " + NameList(n) + ", got " +
                                   (value.is_string() ? "'" + Escape(value.as_string().str) + "'" : TypeName(value)));
            field = v;
            return std::nullopt;
        };
    };
    // A rate in tenths is a number with at most one decimal, whole or not.
    auto tenths = [&](std::optional<int>& field, const NumberSetting& n) -> Setter {
        return [&field, &n, &r](const toml::value& value, const std::string& key) -> std::optional<std::string> {
            const double x = NumberOf(value);
            const double t = x * 10;
            // The order matters: the bounds are tested before lround, so a huge number never
            // reaches it, and NaN fails the first comparison. 4.5 gives t = 45 and passes this
            // test; 4.55 gives 45.5, half a step from a whole number, and is refused. The small
            // tolerance allows for decimals that binary floating point cannot hold exactly.
            const bool ok = t >= 0 && t <= n.max && std::fabs(t - std::round(t)) < 1e-6 && InRange(n, std::lround(t));
            if (!ok) return r.Error(value, key, "expected " + Expected(n) + ", got " + ShownNumber(value));
            field = static_cast<int>(std::lround(t));
            return std::nullopt;
        };
    };
    // Seconds, whole or not, up to the longest timeline.
    auto seconds = [&](double& field) -> Setter {
        return [&field, &r](const toml::value& value, const std::string& key) -> std::optional<std::string> {
            const double x = NumberOf(value);
            // Written as a negated range so that NaN, which fails every comparison, is refused
            // too, along with NumberOf's -1.
            if (!(x >= 0 && x <= kMaxTimelineSeconds))
                return r.Error(
                    value, key,
                    "expected seconds 0.." + std::to_string(kMaxTimelineSeconds) + ", got " + ShownNumber(value));
            field = x;
            return std::nullopt;
        };
    };
    const std::string tones = "tones " + Range(1, kToneCount);
    // The settings' keys, setting `s`: the mix's own, or a step's.
    const auto settingKeys = [&](Scene& s) {
        std::map<std::string, Setter> keys = {
            {"scale", level(s.scale, kScaleCount, "a preset " + Range(1, kScaleCount), 1)},
            {"frequencies", perTone(s.frequencies, kMaxFrequency, "whole hertz " + Range(0, kMaxFrequency))},
            {"levels", perTone(s.toneLevels, kMaxLevel, "levels " + Range(0, kMaxLevel))},
            {"arp",
             [&](const toml::value& value, const std::string& key) -> std::optional<std::string> {
                 // Any count is allowed, so [] is valid and means every tone off, which differs
                 // from leaving the key out: that leaves s.arp unset.
                 auto l = r.List(value, key, 0, 1, kToneCount, tones);
                 if (auto* err = std::get_if<std::string>(&l)) return *err;
                 std::array<bool, kToneCount> set{};
                 // The file counts tones from 1 and the array from 0: [4, 5] sets entries 3 and 4.
                 // List has checked 1..kToneCount, so the index stays inside, and a tone named
                 // twice changes nothing.
                 for (std::int64_t tone : std::get<std::vector<std::int64_t>>(l)) set[tone - 1] = true;
                 s.arp = set;
                 return std::nullopt;
             }},
        };
        // Names are tested before tenths, so a setting that has both is read by name. The setters
        // keep references to the table's entries, not copies.
        for (const NumberSetting& n : kNumberSettings)
            keys.emplace(n.key, n.names    ? named(s[n.id], n)
                                : n.tenths ? tenths(s[n.id], n)
                                           : level(s[n.id], n.max, Expected(n)));
        return keys;
    };
    // Each key of `table` in the file's order, so the first fault reported is
    // the first one written.
    auto readTable = [&](const toml::table& table, const std::map<std::string, Setter>& keys,
                         const char* what) -> std::optional<std::string> {
        for (const auto& [key, value] : doc.InFileOrder(table)) {
            // Only the root's format key is passed over, since it is checked on its own before
            // this runs. In a step it is an unknown key and is refused.
            if (&table == &doc.Root() && *key == kFormatKey) continue;
            const auto known = keys.find(*key);
            if (known == keys.end()) {
                std::string names;
                // The map is sorted, so the names are listed alphabetically, not in the order they
                // were added.
                for (const auto& [name, setter] : keys) names += (names.empty() ? "" : ", ") + name;
                return r.Error(*value, *key,
                               std::string("not a ") + what + " (the settings are " + names +
                                   "); a file written by a newer version of Tonarium Mixer can hold settings this "
                                   "version does not know");
            }
            if (auto err = known->second(*value, *key)) return err;
        }
        return std::nullopt;
    };

    Scene mix;
    Timeline& timeline = mix.timeline;
    // These setters write straight into mix, so it must stay where it is until the root table has
    // been read.
    std::map<std::string, Setter> keys = settingKeys(mix);
    keys.emplace("loop", [&](const toml::value& value, const std::string& key) -> std::optional<std::string> {
        if (!value.is_boolean())
            return r.Error(value, key, std::string("expected true or false, got ") + TypeName(value));
        timeline.loop = value.as_boolean();
        return std::nullopt;
    });
    keys.emplace("loop-glide", seconds(timeline.loopGlideSeconds));
    // [[step]] tables: a time, a glide, and any of the mix's settings.
    keys.emplace("step", [&](const toml::value& value, const std::string& key) -> std::optional<std::string> {
        if (!value.is_array())
            return r.Error(value, key, std::string("expected [[step]] tables, got ") + TypeName(value));
        for (const toml::value& table : value.as_array()) {
            if (!table.is_table())
                return r.Error(table, key, std::string("expected [[step]] tables, got ") + TypeName(table));
            // Each step starts from an empty Scene, so only the settings its table names are set.
            // It lives on the heap because the setters refer into it: moving the pointer into the
            // step later does not move the Scene.
            auto change = std::make_shared<Scene>();
            TimelineStep step;
            // Kept in the step so that a later step's error can point back to this line.
            step.line = doc.LineOf(table);
            const toml::value* at = nullptr;
            auto stepKeys = settingKeys(*change);
            stepKeys.emplace("at", [&](const toml::value& v, const std::string& k) -> std::optional<std::string> {
                // A whole number is taken as seconds and a string as clock time; a float such as
                // 90.5 falls to nullopt and is refused, though a glide may have a fraction.
                const auto time = v.is_integer()  ? std::optional<std::int64_t>(v.as_integer())
                                  : v.is_string() ? ParseClockTime(v.as_string().str)
                                                  : std::nullopt;
                if (!time || *time < 0 || *time > kMaxTimelineSeconds)
                    return r.Error(
                        v, k,
                        "expected a time from the start: seconds, \"m:ss\" or \"h:mm:ss\" up to " +
                            ClockText(kMaxTimelineSeconds) + ", got " +
                            (v.is_integer() || v.is_string() ? TomlDocument::SourceText(v) : std::string(TypeName(v))));
                step.atSeconds = *time;
                // Doubles as the sign that the key was present and as the place a time-order error
                // points to. It refers into the document, which outlives this loop.
                at = &v;
                return std::nullopt;
            });
            stepKeys.emplace("glide", seconds(step.glideSeconds));
            // The step's map has no "step", "loop" or "loop-glide" key, so steps cannot nest and
            // looping belongs to the whole mix.
            if (auto err = readTable(table.as_table(), stepKeys, "step setting")) return err;
            // With no value to point at, the error names the line of the step itself. It has to
            // wait until the whole table is read, as keys may come in any order.
            if (!at)
                return file + ":" + std::to_string(step.line) +
                       ": a step needs 'at', its time from the start (seconds, \"m:ss\" or \"h:mm:ss\")";
            if (!timeline.steps.empty()) {
                const TimelineStep& before = timeline.steps.back();
                // After a step at 60 with a glide of 30, the next may start at 90 but not at 89.
                // The first comparison is needed when the glide is 0: it refuses two steps at the
                // same second. Comparing with the last step alone is enough, because every earlier
                // one passed this test.
                if (step.atSeconds <= before.atSeconds || step.atSeconds < before.atSeconds + before.glideSeconds)
                    return r.Error(*at, "at",
                                   "this step at " + ClockText(step.atSeconds) +
                                       " starts before the step before it (line " + std::to_string(before.line) +
                                       ", at " + ClockText(before.atSeconds) +
                                       (before.glideSeconds > 0 ? " with a glide of " + SecondsText(before.glideSeconds)
                                                                : std::string()) +
                                       ") has " + (before.glideSeconds > 0 ? "ended its glide" : "started") +
                                       "; steps go in time order");
            }
            // Comes after all checks, so a refused step never enters the timeline. The setters
            // that refer to step are not used again after this move.
            step.change = std::move(change);
            timeline.steps.push_back(std::move(step));
        }
        return std::nullopt;
    });
    // A newer format is told before anything else in it, wherever it stands.
    for (const auto& [key, value] : doc.InFileOrder(doc.Root())) {
        if (*key != kFormatKey) continue;
        // Runs before readTable so that a file in a newer format is reported as that, not as
        // having an unknown key. The upper limit is the type's own, which leaves a high number to
        // the clearer message below; 0 and negative numbers are refused here.
        auto n = r.Int(*value, *key, 1, std::numeric_limits<std::int64_t>::max(), "a format number from 1");
        if (auto* err = std::get_if<std::string>(&n)) return *err;
        if (std::get<std::int64_t>(n) > kMixFormat)
            return r.Error(*value, *key,
                           "format " + std::to_string(std::get<std::int64_t>(n)) +
                               ": written by a newer version of Tonarium Mixer; this version reads format " +
                               std::to_string(kMixFormat));
    }
    if (auto err = readTable(doc.Root(), keys, "mix setting")) return *err;
    return mix;
}

std::variant<Scene, std::string> ReadMixFile(const std::string& path) {
    std::string text;
    if (const auto error = ReadSmallFile(path, kMaxMixFileBytes, text)) return Escape(path) + ": " + error->reason;
    // The path goes in unescaped because ParseMix escapes it; escaping it here as well would do so
    // twice.
    return ParseMix(text, path);
}

std::string FormatMix(const Scene& scene) {
    // Lists are written whole: tones the scene does not set keep what a new
    // process starts with.
    std::unique_ptr<Scene> startup;
    // Builds the startup scene on first use and keeps it, so a scene that sets neither frequencies
    // nor levels never pays for it.
    auto base = [&]() -> const Scene& {
        if (!startup) startup = std::make_unique<Scene>(StartupScene());
        return *startup;
    };
    auto list = [](const auto& values) {
        std::string s = "[";
        for (std::size_t i = 0; i < values.size(); ++i) s += (i ? ", " : "") + std::to_string(values[i]);
        return s + "]";
    };
    std::string out = "# Tonarium mix\n" + Padded(kFormatKey) + std::to_string(kMixFormat) + "\n";
    if (scene.scale) out += Padded("scale") + std::to_string(*scene.scale) + "\n";
    if (!scene.frequencies.empty()) {
        std::array<double, kToneCount> start{};
        for (auto [tone, hz] : base().frequencies) start[tone] = hz;
        const auto f = scene.FrequenciesOver(start);
        std::array<long long, kToneCount> whole{};
        // The reader takes only whole hertz in 0..kMaxFrequency, so values are clamped and
        // rounded, halves upward: 7.5 becomes 8. NaN and infinities are caught first and written
        // as 0, as NaN would pass through the clamp and has no whole number to round to.
        for (int i = 0; i < kToneCount; ++i)
            whole[i] = std::isfinite(f[i]) ? std::llround(std::clamp<double>(f[i], 0, kMaxFrequency)) : 0;
        out += Padded("frequencies") + list(whole) + "\n";
    }
    if (!scene.toneLevels.empty()) {
        std::array<int, kToneCount> levels{};
        for (auto [tone, level] : base().toneLevels) levels[tone] = level;
        // Must follow the startup levels, so that the scene's own values win. If a tone appears
        // twice in the scene, the later pair counts.
        for (auto [tone, level] : scene.toneLevels) levels[tone] = level;
        out += Padded("levels") + list(levels) + "\n";
    }
    if (scene.arp) {
        std::vector<int> tones;
        // Back to tones counted from 1, as the parser expects. With every tone off this writes [],
        // which reads back as set and all off.
        for (int i = 0; i < kToneCount; ++i)
            if ((*scene.arp)[i]) tones.push_back(i + 1);
        out += Padded("arp") + list(tones) + "\n";
    }
    for (const NumberSetting& n : kNumberSettings) {
        const auto& value = scene[n.id];
        // An unset value is never written. One marked writtenWhenSet is also left out while at its
        // fallback, so the file carries no key for it that a reader without that setting would
        // refuse.
        if (!value || (n.writtenWhenSet && *value == n.fallback)) continue;
        // Named values are quoted because their setter accepts only strings; numbers stay bare for
        // the same reason.
        out += Padded(n.key) + (n.names ? "\"" + ValueText(n, *value) + "\"" : ValueText(n, *value)) + "\n";
    }
    return out;
}

// The text is made in full before the temporary file is opened. A failure to open, write or commit
// falls through to the one return at the end, where the ReplacingFile still holds the reason.
std::optional<MixWriteError> WriteMixFile(const std::string& path, const Scene& scene,
                                          const std::function<bool()>& cancelled) {
    const std::string text = FormatMix(scene);
    ReplacingFile file(path);
    if (file.IsOpen() && file.Write(text.data(), text.size())) {
        // The last point at which stopping costs nothing: returning here destroys the uncommitted
        // file, which deletes the temporary and leaves the target untouched. An empty function is
        // not called.
        if (cancelled && cancelled()) return MixWriteError{"cancelled", false};
        if (file.Commit()) return std::nullopt;
    }
    return MixWriteError{"cannot write " + Escape(path) + ": " + file.Error(), file.UsersFault()};
}

}  // namespace tonarium
