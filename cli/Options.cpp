/*
 * Turns command-line arguments into checked Options, or one UsageError worded for the user, and
 * later completes them with the settings of a mix file. Parse lets CLI11 gather raw text into a
 * CommandLine, then hands it to Check, which converts each text and records in the scene what was
 * given. ResolveScene is to run after Parse: it reads the mix file, if one is named, and lays the
 * given options over it. The length and the fades are settled in Check when there is no mix file,
 * and in ResolveScene when there is one, since its timeline may set the length.
 */
#include "cli/Options.h"

#include "engine/Scales.h"
#include "mix/MixFile.h"
#include "mix/Timeline.h"
#include "render/Render.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <tuple>

namespace tonarium::cli {

namespace {

// Accepts a whole decimal number within lo..hi, both ends included. from_chars skips no blanks and
// takes no plus sign, so " 5" and "+5" fail, and p != end turns away trailing text such as "5x". A
// number too large for long long comes back as an error in ec, not as a wrapped value.
std::optional<long long> ParseInt(const std::string& text, long long lo, long long hi) {
    long long v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || p != end || v < lo || v > hi) return std::nullopt;
    return v;
}

// "T=VALUE" with T a tone 1..9.
std::optional<std::pair<int, long long>> ParseToneValue(const std::string& text, long long hi) {
    const auto eq = text.find('=');
    if (eq == std::string::npos) return std::nullopt;
    // The tone is typed from 1 and returned from 0: "3=440" gives {2, 440}. The split is at the
    // first '=', so in "3=4=0" the value text is "4=0", which ParseInt refuses.
    const auto tone = ParseInt(text.substr(0, eq), 1, kToneCount);
    const auto value = ParseInt(text.substr(eq + 1), 0, hi);
    if (!tone || !value) return std::nullopt;
    return std::pair{static_cast<int>(*tone) - 1, *value};
}

// Reads "1,3" as flags 0 and 2 set. An empty item fails in ParseInt, so "", "1,,3" and "1," are
// all refused, while a tone named twice just sets its flag again. "none" gives a set with every
// flag off, which is a value and so differs from the nullopt of a bad list.
std::optional<std::array<bool, kToneCount>> ParseArpList(const std::string& text) {
    std::array<bool, kToneCount> set{};
    if (text == "none") return set;
    std::size_t start = 0;
    while (true) {
        const auto comma = text.find(',', start);
        // For the last item comma is npos, and npos - start is still a huge count, which substr
        // cuts to the end of the text.
        const auto tone = ParseInt(text.substr(start, comma - start), 1, kToneCount);
        if (!tone) return std::nullopt;
        set[*tone - 1] = true;
        if (comma == std::string::npos) return set;
        start = comma + 1;
    }
}

}  // namespace

// Works in integers throughout, so a length does not depend on floating-point rounding: "8.5"
// becomes 8 * kSampleRate + 5 * kSampleRate / 10, rounded down. Either side of the dot may be
// missing, as in ".5" or "5.", but not both.
std::optional<std::int64_t> SecondsToSamples(const std::string& text) {
    const auto dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string frac = dot == std::string::npos ? "" : text.substr(dot + 1);
    if (whole.empty() && frac.empty()) return std::nullopt;
    auto digitsOnly = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // This also refuses a second dot, which ends up in frac, and signs: ParseInt alone would let
    // "-0" through as zero.
    if (!digitsOnly(whole) || !digitsOnly(frac)) return std::nullopt;
    std::int64_t seconds = 0;
    if (!whole.empty()) {
        const auto w = ParseInt(whole, 0, kMaxSeconds);
        if (!w) return std::nullopt;
        seconds = *w;
    }
    // Fraction digits beyond nine cannot change the floor of a sample count
    // except by rounding, so they are cut.
    std::int64_t num = 0, den = 1;
    // Nine digits keep num below 10^9, so its product with the sample rate has ample room in 64
    // bits. "25" gives num 25 and den 100.
    for (std::size_t i = 0; i < frac.size() && i < 9; ++i) {
        num = num * 10 + (frac[i] - '0');
        den *= 10;
    }
    // ParseInt limits the whole seconds alone, so a fraction on top of the largest value has to be
    // refused here; "0" after the dot is still accepted.
    if (seconds == kMaxSeconds && num > 0) return std::nullopt;
    const std::int64_t samples = seconds * kSampleRate + num * kSampleRate / den;
    if (samples == 0) return std::nullopt;  // an empty file is never what was asked for
    return samples;
}

namespace {

std::string ToneRange() { return "1.." + std::to_string(kToneCount); }

// What each option takes, in the words every message about it uses.
const std::map<std::string, std::string>& Expectations() {
    // Built on the first call and kept. The keys are the option names with their dashes, because
    // BadValue looks them up by the name it prints and Parse by the name CLI11 puts in its
    // message.
    static const std::map<std::string, std::string> all = [] {
        std::map<std::string, std::string> m = {
            {"--seconds", "a number of seconds from 1/" + std::to_string(kSampleRate) + " (one sample) up to " +
                              std::to_string(kMaxSeconds) + " (a year)"},
            {"--device",
             "a device's index, its name as 'tonarium-cli devices' lists them, or the sound server's name "
             "for it"},
            {"--scale", "a preset 1.." + std::to_string(kScaleCount)},
            {"--freq", "T=HZ with tone T " + ToneRange() + " and whole hertz 0.." +
                           std::to_string(std::numeric_limits<std::int32_t>::max())},
            {"--tone", "T=LEVEL with tone T " + ToneRange() + " and level 0.." + std::to_string(kMaxLevel)},
            {"--arp", "a comma list of tones " + ToneRange() + ", or none"},
            {"--mix", "a mix file to start from"},
            {"--fade-in", "a number of seconds, as --seconds takes, not beyond the length"},
            {"--fade-out", "a number of seconds, as --seconds takes, not beyond the length"},
            {"--format", "wav, flac, ogg or raw"},
        };
        // The number settings come from their table, so a new row there gets its message without a
        // change here.
        for (const NumberSetting& n : kNumberSettings) m.emplace(std::string("--") + n.key, Expected(n));
        return m;
    }();
    return all;
}

// The lookup uses at(), which throws for an unknown key: an option reported through here must have
// an entry in Expectations. The value is user text and goes through Escape before it is printed.
UsageError BadValue(const std::string& option, const std::string& value) {
    return UsageError{option + ": expected " + Expectations().at(option) + ", got '" + Escape(value) + "'"};
}

// What a fresh engine starts with for the tone-wise settings, shown as the
// defaults; the number settings show their rows' own.
struct EngineDefaults {
    // Taken from the first tone and shown in the help as the default for all of them.
    int toneLevel;
    std::string arp;
};

// Builds a default ToneRecord on the heap and reads it back, so the help follows the engine's own
// defaults instead of a second copy of them. Flags 0 and 2 set would give "1,3", the same form
// --arp accepts.
EngineDefaults ReadEngineDefaults() {
    auto e = std::make_unique<tonarium::ToneRecord>(tonarium::ToneRecord::WithDefaults{});
    EngineDefaults d{e->m_nToneLevel[0], {}};
    for (int i = 0; i < kToneCount; ++i)
        if (e->m_bArpEnable[i]) d.arp += (d.arp.empty() ? "" : ",") + std::to_string(i + 1);
    if (d.arp.empty()) d.arp = "none";
    return d;
}

// Every option is read as text and checked here, so that each message names
// the option and what it takes in the same words.
struct RawOptions {
    // Plain strings, where empty means not given. The optionals below can tell an option that was
    // left out from one given with empty text, which is then refused as a bad value.
    std::string file, device, mixFile;
    std::optional<std::string> format, seconds, fadeIn, fadeOut, scale, arp;
    std::array<std::optional<std::string>, kNumberCount> numbers;  // by Number
    std::vector<std::string> freq, tone;
};

// The CLI11 parser together with the text it fills. The options are bound by reference to the
// members of raw, so the object must stay where it was built for as long as app is used. The
// subcommands share one raw, which works because at most one of them is accepted per run. The
// subcommand pointers belong to app; Check compares against them to find the command.
struct CommandLine {
    CLI::App app{"Plays the tone mixer without a window, renders it to a file, or writes a mix file.", "tonarium-cli"};
    CLI::App* devices = nullptr;
    CLI::App* render = nullptr;
    CLI::App* play = nullptr;
    CLI::App* mix = nullptr;
    RawOptions raw;

    CommandLine() {
        const EngineDefaults d = ReadEngineDefaults();
        const auto dflt = [](const std::string& v) { return " (default " + v + ")"; };
        // Zero subcommands are allowed here so that Parse can word the message for a missing or
        // unknown command itself.
        app.require_subcommand(0, 1);
        // Unknown words are collected rather than thrown as errors; Parse and Check later read
        // them through remaining() and report the first.
        app.allow_extras();
        app.footer(
            "Run 'tonarium-cli COMMAND --help' for the options of a command.\n"
            "Exit status: 0 done, 1 a failure to write or play, 2 bad input,\n"
            "128 + N when ended by signal N before a render was complete.");
        devices = app.add_subcommand("devices", "List the output devices: index, tab, name.");
        devices->allow_extras();
        // A subcommand inherits its parent's footer when it is added, so it is emptied here to
        // keep the general notes out of the command's own help.
        devices->footer("");
        render = app.add_subcommand("render", "Write the mix to FILE.");
        render->allow_extras();
        render->footer("");
        // FILE is not marked as required, so leaving it out passes CLI11 and Check reports it in
        // its own words.
        render
            ->add_option("FILE", raw.file,
                         "a name ending in .wav, .flac, .ogg or .raw (raw: signed 16-bit little-endian, " +
                             std::to_string(kSampleRate) +
                             " Hz, mono, or stereo left first for a binaural beat), replaced when complete; or - for "
                             "standard output, a pipe or a device, with --format")
            ->type_name("");
        play = app.add_subcommand("play", "Play the mix on an output device until stopped.");
        play->allow_extras();
        play->footer("");

        mix =
            app.add_subcommand("mix", "Write a mix file from the options: every setting, at its default unless given.");
        mix->allow_extras();
        mix->footer("");
        mix->add_option("FILE", raw.file,
                        "the mix file to write (TOML; .tonmix by custom), replaced when complete if it exists; "
                        "or a pipe or device, or - for standard output")
            ->type_name("");

        auto add = [](CLI::App* sub, const std::string& name, auto& target, const std::string& value,
                      const std::string& help) {
            // One value per occurrence: without allow_extra_args(false), the vector options --freq
            // and --tone would also swallow the words after their value, as FILE in "--tone 1=50
            // out.wav".
            CLI::Option* o = sub->add_option(name, target, help)->type_name(value)->allow_extra_args(false);
            // A repeated option counts by its last value. --freq and --tone replace this policy
            // with TakeAll below, so that several tones can be set.
            o->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
            return o;
        };
        const std::string span = "seconds, from one sample (1/" + std::to_string(kSampleRate) + ") to a year";
        add(render, "--seconds", raw.seconds, "S",
            span + dflt(std::to_string(kDefaultRenderSeconds)) +
                "; for a --mix file with a timeline, the default is to the end of its last step's glide, or one "
                "round with the loop's glide when it loops");
        add(play, "--seconds", raw.seconds, "S",
            span +
                " (default: until Ctrl-C; for a --mix file with a timeline that does not loop, to the end of its "
                "last step's glide)");
        add(play, "--device", raw.device, "N|NAME",
            "the output device: its index or its name, as 'tonarium-cli devices' lists them (in any case where "
            "that names one), or the sound server's name for it, as 'pactl list short sinks' lists them (default: "
            "the first)");
        const std::string fadeSpan = "seconds as --seconds takes, up to the length";
        add(render, "--format", raw.format, "wav|flac|ogg|raw",
            "the sound format, over FILE's ending; needed for -, a pipe or a device (default: from FILE's ending)");
        add(render, "--fade-in", raw.fadeIn, "S", "fade in over the first S " + fadeSpan + " (default: none)");
        add(render, "--fade-out", raw.fadeOut, "S", "fade out over the last S " + fadeSpan + " (default: none)");
        add(play, "--fade-in", raw.fadeIn, "S",
            "fade in over the first S seconds as --seconds takes, up to the length if one is given (default: none)");
        add(play, "--fade-out", raw.fadeOut, "S",
            "fade out over the last S " + fadeSpan + "; needs --seconds or a timeline that ends (default: none)");
        for (CLI::App* sub : {render, play})
            add(sub, "--mix", raw.mixFile, "FILE",
                "start from the settings of a mix file (as 'tonarium-cli mix' writes); the options given here "
                "override it");
        // Each number setting: "--key N", its range and default.
        auto addNumber = [&](CLI::App* sub, const NumberSetting& n) {
            // The slot in raw.numbers is chosen by the setting's id, and Check reads it back by
            // the same id. Settings with names list them in the help; the others show their range
            // and unit.
            add(sub, std::string("--") + n.key, raw.numbers[static_cast<std::size_t>(n.id)], n.valueName,
                n.names ? std::string(n.help) + ": " + NameList(n) + dflt(n.names[n.fallback])
                        : std::string(n.help) + " " + RangeText(n) + n.unit + dflt(ValueText(n, n.fallback)));
        };
        // What only the panel keeps, only a mix file can carry.
        for (const NumberSetting& n : kNumberSettings)
            if (!n.field) addNumber(mix, n);
        // The scales as the panel's list names them, one a line.
        std::string scales;
        for (const ScaleRow& row : kScaleTable) scales += std::string("\n") + row.name;
        for (CLI::App* sub : {render, play, mix}) {
            add(sub, "--scale", raw.scale, "N",
                "preset scale 1.." + std::to_string(kScaleCount) + dflt(std::to_string(kDefaultScaleRow + 1)) +
                    ", as the panel's list names them:" + scales);
            add(sub, "--freq", raw.freq, "T=HZ",
                "tone T (" + ToneRange() + ") at HZ whole hertz, 0.." +
                    std::to_string(std::numeric_limits<std::int32_t>::max()) + "; repeatable (default: the scale's)")
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
            add(sub, "--tone", raw.tone, "T=LEVEL",
                "tone T (" + ToneRange() + ") at level 0.." + std::to_string(kMaxLevel) + "; repeatable" +
                    dflt(std::to_string(d.toneLevel)))
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
            // Rows without a field were added to mix above, so these two loops together give mix
            // every number setting, and render and play those with a field.
            for (const NumberSetting& n : kNumberSettings)
                if (n.field) addNumber(sub, n);
            add(sub, "--arp", raw.arp, "LIST",
                "comma list of tones " + ToneRange() + " in the arpeggio, or none" + dflt(d.arp));
        }
    }

    // The program name is passed as a prefix so that the usage line reads "tonarium-cli render"
    // and not just "render".
    std::string HelpFor(const CLI::App* sub) const {
        return sub == &app || !sub ? app.help() : sub->help("tonarium-cli");
    }
};

// Leaves field untouched when the option was not given, so an empty field still means "not set"
// when the scene is later laid over another. Returns an error, or nullopt both for success and for
// an absent option.
std::optional<UsageError> Level(const std::optional<std::string>& raw, const std::string& option, long long hi,
                                std::optional<int>& field) {
    if (!raw) return std::nullopt;
    const auto n = ParseInt(*raw, 0, hi);
    if (!n) return BadValue(option, *raw);
    field = static_cast<int>(*n);
    return std::nullopt;
}

// "90", "8.5": a length as the messages give it.
std::string SecondsText(std::int64_t samples) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(samples) / kSampleRate);
    std::string s = text;
    // Trims "8.500" to "8.5" and "90.000" to "90."; the dot stops the trimming, so the zero of 90
    // survives, and the next line drops the dot.
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
}

// The length where --seconds gave none, and the fades checked against it.
// A timeline that ends sets it: render takes a whole round of one that loops,
// play one that loops plays until stopped.
std::optional<UsageError> FitLength(Options& o, const Timeline& timeline) {
    // The other commands have no length or fades to settle.
    if (o.command != Command::Render && o.command != Command::Play) return std::nullopt;
    // Noted before o.samples is filled in below, because the error text must tell a length the
    // user gave from one derived here.
    const bool given = o.samples.has_value();
    std::int64_t timelineSamples = 0;
    if (!given && !timeline.steps.empty()) {
        auto start = std::make_unique<ToneRecord>(ToneRecord::WithDefaults{});
        const TimelinePlayer player(timeline, *start, kDefaultKeyVolume);
        // For play with a looping timeline this stays 0, which leaves o.samples empty: no set end.
        if (o.command == Command::Render || !player.Loops()) timelineSamples = player.Round();
    }
    if (timelineSamples > 0) {
        o.samples = timelineSamples;
        o.toTimelineEnd = o.command == Command::Play;
    } else if (!given && o.command == Command::Render) {
        o.samples = kDefaultRenderSeconds * kSampleRate;
    }
    for (auto [option, field, text] : {std::tuple{"--fade-in", &o.fadeInSamples, &o.fadeTexts[0]},
                                       std::tuple{"--fade-out", &o.fadeOutSamples, &o.fadeTexts[1]}}) {
        // Zero can stand for "no fade" because SecondsToSamples refuses a length of zero samples.
        if (*field == 0) continue;
        // A fade-in starts with the play, so play takes it without a length.
        if (!o.samples && field == &o.fadeInSamples) continue;
        // A fade-in without a length was skipped just above, so what gets here is a fade-out with
        // no end to count back from.
        if (!o.samples) return UsageError{std::string(option) + ": needs --seconds, for a fade ends with the play"};
        if (*field > *o.samples)
            return UsageError{std::string(option) + ": " + Escape(*text) + " s is longer than the " +
                              (given ? "--seconds given"
                               : timelineSamples
                                   ? "mix's timeline, " + SecondsText(timelineSamples) + " s"
                                   : "default length of " + std::to_string(kDefaultRenderSeconds) + " s")};
    }
    return std::nullopt;
}

// Converts the raw texts in a fixed order and stops at the first error, so one message is reported
// per run. Settings that were not given stay unset in o.scene, for ResolveScene to take from
// elsewhere.
std::variant<Options, UsageError> Check(const CommandLine& cl, CLI::App* sub) {
    const RawOptions& r = cl.raw;
    Options o;
    o.command = sub == cl.devices  ? Command::Devices
                : sub == cl.render ? Command::Render
                : sub == cl.mix    ? Command::Mix
                                   : Command::Play;
    const std::string command = sub->get_name();
    auto extra = sub->remaining();
    extra.erase(std::remove(extra.begin(), extra.end(), "--"), extra.end());  // kept by CLI11 as an extra
    if (!extra.empty()) {
        const std::string& first = extra.front();
        if (o.command == Command::Devices)
            return UsageError{"devices takes no options or arguments, got '" + Escape(first) + "'"};
        // The size test keeps a lone "-", the name for standard output, from being called an
        // unknown option.
        if (first.size() > 1 && first[0] == '-')
            return UsageError{"unknown option '" + Escape(first) + "' (see 'tonarium-cli " + command + " --help')"};
        return UsageError{"unexpected argument '" + Escape(first) + "'"};
    }
    if (o.command == Command::Render) {
        if (r.file.empty())
            return UsageError{
                "render: missing FILE (a name ending in .wav, .flac, .ogg or .raw, or - for standard output)"};
        o.file = r.file;
        // A given --format settles the matter and FILE's ending is not looked at, which is how "-"
        // or a pipe gets through. Otherwise the ending must name a known format.
        if (r.format) {
            if (!FormatNamed(*r.format)) return BadValue("--format", *r.format);
            o.format = *r.format;
        } else if (!FormatFor(o.file)) {
            if (o.file == "-")
                return UsageError{"render: standard output (-) has no name to tell the format by; give --format " +
                                  Expectations().at("--format")};
            return UsageError{"render: " + Escape(o.file) +
                              ": unknown file type; the name must end in .wav, .flac, .ogg or .raw, or --format "
                              "must name one"};
        }
    }
    if (o.command == Command::Mix) {
        if (r.file.empty()) return UsageError{"mix: missing FILE (the mix file to write)"};
        o.file = r.file;
    }
    o.device = r.device;
    o.mixFile = r.mixFile;
    if (r.seconds) {
        o.samples = SecondsToSamples(*r.seconds);
        if (!o.samples) return BadValue("--seconds", *r.seconds);
    }
    for (auto [raw, option, field] : {std::tuple{&r.fadeIn, "--fade-in", &o.fadeInSamples},
                                      std::tuple{&r.fadeOut, "--fade-out", &o.fadeOutSamples}}) {
        if (!*raw) continue;
        const auto n = SecondsToSamples(**raw);
        if (!n) return BadValue(option, **raw);
        *field = *n;
    }
    // Kept as typed, since FitLength quotes them and may run after the mix file is read, when the
    // raw options are gone.
    o.fadeTexts = {r.fadeIn.value_or(""), r.fadeOut.value_or("")};
    // A mix file may hold a timeline, which sets the length: that waits for
    // the file to be read.
    if (o.mixFile.empty())
        if (auto error = FitLength(o, {})) return *error;
    if (r.scale) {
        const auto n = ParseInt(*r.scale, 1, kScaleCount);
        if (!n) return BadValue("--scale", *r.scale);
        o.scene.scale = static_cast<int>(*n);
    }
    for (const auto& v : r.freq) {
        const auto tv = ParseToneValue(v, std::numeric_limits<std::int32_t>::max());
        if (!tv) return BadValue("--freq", v);
        // Tones are counted from 0 here: "2=440" is stored as (1, 440.0). Repeated tones are all
        // kept, in the order given.
        o.scene.frequencies.emplace_back(tv->first, static_cast<double>(tv->second));
    }
    for (const auto& v : r.tone) {
        const auto tv = ParseToneValue(v, kMaxLevel);
        if (!tv) return BadValue("--tone", v);
        o.scene.toneLevels.emplace_back(tv->first, static_cast<int>(tv->second));
    }
    for (const NumberSetting& n : kNumberSettings) {
        const auto& given = r.numbers[static_cast<std::size_t>(n.id)];
        const std::string option = std::string("--") + n.key;
        // ParseValue reads names and tenths and signals bad text with a negative number. When such
        // a setting was not given, control falls to Level, which sees the empty text slot and does
        // nothing.
        if ((n.names || n.tenths) && given) {
            const int v = ParseValue(n, *given);
            if (v < 0) return BadValue(option, *given);
            o.scene[n.id] = v;
        } else if (auto err = Level(given, option, n.max, o.scene[n.id])) {
            return *err;
        }
    }
    if (r.arp) {
        o.scene.arp = ParseArpList(*r.arp);
        if (!o.scene.arp) return BadValue("--arp", *r.arp);
    }
    return o;
}

}  // namespace

std::variant<Options, UsageError> Parse(const std::vector<std::string>& args) {
    CommandLine cl;
    // "help render" is parsed again as "render --help", and "help" alone as "--help". Each round
    // drops a leading "help", so the recursion ends.
    if (!args.empty() && args[0] == "help") {  // "help" and "help COMMAND" as well as --help
        std::vector<std::string> rest(args.begin() + 1, args.end());
        rest.push_back("--help");
        return Parse(rest);
    }
    // CLI11 takes its argument vector last word first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        // The handlers below run from the special to the general: the help request and the
        // argument mismatch both derive from ParseError, which would catch them if it came first.
        cl.app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        Options o;
        const auto subs = cl.app.get_subcommands();
        o.help = cl.HelpFor(subs.empty() ? nullptr : subs.front());
        return o;
    } catch (const CLI::ArgumentMismatch& e) {
        // "--scale: 1 required N missing" and the like: a value is missing.
        const std::string what = e.what();
        // The option's name is what stands before the colon. If that is not a known option,
        // CLI11's own message is passed on.
        const std::string option = what.substr(0, what.find(':'));
        const auto known = Expectations().find(option);
        if (known != Expectations().end()) return UsageError{option + ": missing value; expected " + known->second};
        return UsageError{Escape(what)};
    } catch (const CLI::ParseError& e) {
        return UsageError{Escape(e.what())};
    }
    const auto subs = cl.app.get_subcommands();
    if (subs.empty()) {
        const auto extra = cl.app.remaining();
        if (extra.empty())
            return UsageError{"missing command (devices, render, play or mix; see 'tonarium-cli --help')"};
        if (extra.front().size() > 1 && extra.front()[0] == '-')
            return UsageError{"unknown option '" + Escape(extra.front()) + "' (see 'tonarium-cli --help')"};
        return UsageError{"unknown command '" + Escape(extra.front()) + "' (use devices, render, play or mix)"};
    }
    // Words left over at the top level are reported here if the subcommand has none of its own;
    // otherwise Check reports those, with a message that fits the command.
    if (const auto extra = cl.app.remaining(); !extra.empty() && subs.front()->remaining().empty())
        return UsageError{"unexpected argument '" + Escape(extra.front()) + "'"};
    return Check(cl, subs.front());
}

// Layers the settings from weakest to strongest: the startup scene for mix, then the mix file,
// which replaces that scene whole, then the options given on the command line. Changes options in
// place and returns a message on failure; if the file cannot be read, options.scene is left as it
// was.
std::optional<std::string> ResolveScene(Options& options) {
    Scene scene;
    if (options.command == Command::Mix) scene = StartupScene();
    if (!options.mixFile.empty()) {
        auto read = ReadMixFile(options.mixFile);
        if (auto* error = std::get_if<std::string>(&read)) return *error;
        scene = std::get<Scene>(std::move(read));
    }
    scene.Override(options.scene);
    if (options.command == Command::Mix) {
        // A scale given here dropped the nine frequencies; the file still lists them.
        const auto f = scene.FrequenciesOver({});
        // The nine values in f are worked out from the scene before its list is cleared, then
        // written back as one entry per tone.
        scene.frequencies.clear();
        for (int i = 0; i < kToneCount; ++i) scene.frequencies.emplace_back(i, f[i]);
    }
    // Must come before FitLength, which reads the timeline from options.scene.
    options.scene = std::move(scene);
    if (!options.mixFile.empty())
        if (auto error = FitLength(options, options.scene.timeline)) return error->message;
    return std::nullopt;
}

}  // namespace tonarium::cli
