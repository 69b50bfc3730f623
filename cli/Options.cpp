#include "cli/Options.h"

#include "panel/ScaleTable.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace cli {

const char* const kUsage =
    "usage: tonarium-cli devices\n"
    "       tonarium-cli render FILE [--seconds S] [scene options]\n"
    "       tonarium-cli play [--seconds S] [scene options]\n"
    "\n"
    "FILE ends in .wav, .flac, .ogg or .raw (signed 16-bit little-endian, mono, 44100 Hz).\n"
    "--seconds S       how long to render (default 10) or play (default: until Ctrl-C)\n"
    "scene options:\n"
    "  --scale N         preset scale 1..9 (default 7)\n"
    "  --freq T=HZ       tone T (1..9) at HZ whole hertz, 0..2147483647; repeatable\n"
    "  --tone T=LEVEL    tone T (1..9) at level 0..1000; repeatable\n"
    "  --noise L         white noise level 0..1000\n"
    "  --echo-level L    echo level 0..1000\n"
    "  --echo-delay MS   echo delay 0..1333 ms\n"
    "  --arp-level L     arpeggio level 0..1000\n"
    "  --arp-speed S     arpeggio speed 0..1000 (period 1000 - S ms)\n"
    "  --arp LIST        comma list of tones 1..9 in the arpeggio, or none (default 4,5,6,7,8)\n";

namespace {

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
    const auto tone = ParseInt(text.substr(0, eq), 1, kToneCount);
    const auto value = ParseInt(text.substr(eq + 1), 0, hi);
    if (!tone || !value) return std::nullopt;
    return std::pair{static_cast<int>(*tone) - 1, *value};
}

std::optional<std::array<bool, kToneCount>> ParseArpList(const std::string& text) {
    std::array<bool, kToneCount> set{};
    if (text == "none") return set;
    std::size_t start = 0;
    while (true) {
        const auto comma = text.find(',', start);
        const auto tone = ParseInt(text.substr(start, comma - start), 1, kToneCount);
        if (!tone) return std::nullopt;
        set[*tone - 1] = true;
        if (comma == std::string::npos) return set;
        start = comma + 1;
    }
}

}  // namespace

std::optional<std::int64_t> SecondsToSamples(const std::string& text) {
    constexpr std::int64_t kMaxSeconds = 365LL * 24 * 3600;
    const auto dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string frac = dot == std::string::npos ? "" : text.substr(dot + 1);
    if (whole.empty() && frac.empty()) return std::nullopt;
    auto digitsOnly = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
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
    for (std::size_t i = 0; i < frac.size() && i < 9; ++i) {
        num = num * 10 + (frac[i] - '0');
        den *= 10;
    }
    if ((seconds == 0 && num == 0) || (seconds == kMaxSeconds && num > 0)) return std::nullopt;
    return seconds * kSampleRate + num * kSampleRate / den;
}

void Scene::ApplyTo(OBJ_DACBuffer& engine) const {
    for (int i = 0; i < kToneCount; ++i) engine.m_dFrequency[i] = kScaleTable[scale - 1].frequency[i];
    for (auto [tone, hz] : frequencies) engine.m_dFrequency[tone] = hz;
    for (auto [tone, level] : toneLevels) engine.m_nToneLevel[tone] = level;
    if (noise) engine.m_nNoiseLevel = *noise;
    if (echoLevel) engine.m_nEchoLevel = *echoLevel;
    if (echoDelayMs) engine.m_nEchoDelayMs = *echoDelayMs;
    if (arpLevel) engine.m_nArpLevel = *arpLevel;
    if (arpSpeed) engine.m_nArpSpeed = *arpSpeed;
    if (arp)
        for (int i = 0; i < kToneCount; ++i) engine.m_bArpEnable[i] = (*arp)[i];
}

int Scene::ArpPeriodMs() const { return std::max(10, 1000 - arpSpeed.value_or(750)); }

std::variant<Options, UsageError> Parse(const std::vector<std::string>& args) {
    Options o;
    if (args.empty()) return UsageError{"missing command (devices, render or play)"};
    const std::string& cmd = args[0];
    std::size_t i = 1;
    if (cmd == "-h" || cmd == "--help" || cmd == "help") return o;
    if (cmd == "devices") {
        o.command = Command::Devices;
    } else if (cmd == "render") {
        o.command = Command::Render;
    } else if (cmd == "play") {
        o.command = Command::Play;
    } else {
        return UsageError{"unknown command '" + cmd + "' (use devices, render or play)"};
    }

    for (; i < args.size(); ++i) {
        const std::string& opt = args[i];
        if (o.command == Command::Devices) return UsageError{"devices takes no options, got '" + opt + "'"};
        if (opt.rfind("--", 0) != 0) {
            if (o.command != Command::Render || !o.file.empty()) return UsageError{"unexpected argument '" + opt + "'"};
            o.file = opt;
            continue;
        }
        if (i + 1 >= args.size()) return UsageError{opt + ": missing value"};
        const std::string& v = args[++i];
        auto level = [&](std::optional<int>& field, long long hi, const char* what) -> std::optional<UsageError> {
            const auto n = ParseInt(v, 0, hi);
            if (!n) return UsageError{opt + ": expected " + what + " 0.." + std::to_string(hi) + ", got '" + v + "'"};
            field = static_cast<int>(*n);
            return std::nullopt;
        };
        std::optional<UsageError> err;
        if (opt == "--seconds") {
            o.samples = SecondsToSamples(v);
            if (!o.samples) err = UsageError{"--seconds: expected a number of seconds above 0 (at most one year), got '" + v + "'"};
        } else if (opt == "--scale") {
            const auto n = ParseInt(v, 1, kScaleCount);
            if (!n) err = UsageError{"--scale: expected a preset 1..9, got '" + v + "'"};
            else o.scene.scale = static_cast<int>(*n);
        } else if (opt == "--freq") {
            const auto tv = ParseToneValue(v, std::numeric_limits<std::int32_t>::max());
            if (!tv) err = UsageError{"--freq: expected T=HZ with tone T 1..9 and whole hertz 0..2147483647, got '" + v + "'"};
            else o.scene.frequencies.emplace_back(tv->first, static_cast<double>(tv->second));
        } else if (opt == "--tone") {
            const auto tv = ParseToneValue(v, 1000);
            if (!tv) err = UsageError{"--tone: expected T=LEVEL with tone T 1..9 and level 0..1000, got '" + v + "'"};
            else o.scene.toneLevels.emplace_back(tv->first, static_cast<int>(tv->second));
        } else if (opt == "--noise") {
            err = level(o.scene.noise, 1000, "a level");
        } else if (opt == "--echo-level") {
            err = level(o.scene.echoLevel, 1000, "a level");
        } else if (opt == "--arp-level") {
            err = level(o.scene.arpLevel, 1000, "a level");
        } else if (opt == "--echo-delay") {
            err = level(o.scene.echoDelayMs, 1333, "milliseconds");
        } else if (opt == "--arp-speed") {
            err = level(o.scene.arpSpeed, 1000, "a speed");
        } else if (opt == "--arp") {
            o.scene.arp = ParseArpList(v);
            if (!o.scene.arp) err = UsageError{"--arp: expected a comma list of tones 1..9, or none, got '" + v + "'"};
        } else {
            err = UsageError{"unknown option '" + opt + "'"};
        }
        if (err) return *err;
    }
    if (o.command == Command::Render && o.file.empty()) return UsageError{"render: missing FILE"};
    if (o.command == Command::Render && !o.samples) o.samples = std::int64_t{10} * kSampleRate;
    return o;
}

}  // namespace cli
