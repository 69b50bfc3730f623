/*
 * Matches a --device argument to an index, words the closing line of a play, and fits a mix's
 * timeline to the blocks being mixed. The function Plan returns runs before a block and leaves the
 * block's start and the timeline's end in members; Step then uses that start once, fades and trims
 * the block, and raises the ended flag. Those members have no lock, so the plan and Step must run
 * on one thread; only the flag is atomic.
 */
#include "cli/Play.h"

#include "mix/Timeline.h"
#include "platform/Escape.h"
#include "render/Render.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

namespace tonarium::cli {

namespace {

// ASCII only: device names are the sound server's descriptions, and folding
// the rest of Unicode would need a library for one comparison.
std::string Folded(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

std::variant<std::size_t, std::string> PickDevice(const std::vector<std::string>& names,
                                                  const std::vector<std::string>& serverNames,
                                                  const std::string& wanted) {
    // Nine digits at most keep std::stoul in range. An index past the list, such as "7" with three
    // devices, falls through and is tried as a name.
    const bool digits = !wanted.empty() && wanted.size() < 10 &&
                        std::all_of(wanted.begin(), wanted.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits && std::stoul(wanted) < names.size()) return std::size_t{std::stoul(wanted)};
    for (const auto* list : {&names, &serverNames}) {
        const auto it = std::find(list->begin(), list->end(), wanted);
        // The server's list may be longer than `names`, and the result must index `names`.
        if (it != list->end() && static_cast<std::size_t>(it - list->begin()) < names.size())
            return static_cast<std::size_t>(it - list->begin());
    }
    // Collects every match instead of stopping at the first, since two names differing only in
    // case make the request ambiguous.
    std::vector<std::size_t> alike;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (Folded(names[i]) == Folded(wanted)) alike.push_back(i);
    if (alike.size() == 1) return alike.front();
    if (alike.empty()) {
        return "--device: no device '" + Escape(wanted) + "'; expected an index 0.." +
               std::to_string(names.size() - 1) +
               ", a name as 'tonarium-cli devices' lists them (in any case), or the sound server's name for one";
    }
    std::string list;
    for (std::size_t k = 0; k < alike.size(); ++k)
        list += (k == 0 ? "" : k + 1 == alike.size() ? " and " : ", ") + ("'" + Escape(names[alike[k]]) + "'");
    return "--device: '" + Escape(wanted) + "' names " + list +
           ", which differ only in case; give one as 'tonarium-cli devices' lists it";
}

std::string PlaySummary(std::uint64_t gaps, std::uint64_t offlineMs) {
    std::string parts;
    if (gaps) parts = std::to_string(gaps) + (gaps == 1 ? " gap" : " gaps") + " in the sound";
    // 999 gives "999 ms" and 1500 gives "1.5 s"; after two gaps the line reads "2 gaps in the
    // sound; 1.5 s without a sound server".
    if (offlineMs) {
        char time[32];
        if (offlineMs < 1000)
            std::snprintf(time, sizeof time, "%llu ms", static_cast<unsigned long long>(offlineMs));
        else
            std::snprintf(time, sizeof time, "%.1f s", static_cast<double>(offlineMs) / 1000.0);
        parts += (parts.empty() ? "" : "; ") + std::string(time) + " without a sound server";
    }
    return parts;
}

std::function<bool(ToneRecord&)> TimelinePlay::Plan(const Timeline& timeline, const ToneRecord& start) {
    if (timeline.steps.empty()) return {};
    auto run = std::make_shared<TimelineRun>(timeline, start, kDefaultKeyVolume);
    // A timeline over at its start has no end to wait for.
    const std::int64_t end = run->Player().Loops() || run->Player().Length() == 0 ? -1 : run->Player().Length();
    // std::function copies its target, so the run is shared and copies advance one position. The
    // captured `this` must outlive the function.
    return [this, run, end](ToneRecord& engine) {
        m_blockAt = run->NextSample();
        m_end = end;
        return run->BeforeBlock(engine);
    };
}

int TimelinePlay::Step(std::int16_t* block, int channels) {
    // Taking the position resets it to -1, so a block that no plan ran for is not faded or cut at
    // a stale place.
    const std::int64_t at = std::exchange(m_blockAt, -1);
    if (at < 0 || m_end < 0) return kBlockSamples;
    if (at >= m_end) {
        m_ended.store(true, std::memory_order_release);
        return 0;
    }
    // The last block is cut at the end: from 990 with an end of 1000, at most 10 frames play, and
    // the next planned block returns 0.
    const int n = static_cast<int>(std::min<std::int64_t>(kBlockSamples, m_end - at));
    ApplyFade(block, n, at, m_end, m_fadeIn, m_fadeOut, channels);
    return n;
}

}  // namespace tonarium::cli
