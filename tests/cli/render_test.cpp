// Rendering to files: the render model, the formats, and never a half file.
#include "render/Render.h"

#include "engine/Mixer.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tonarium {

namespace {

// Renders in memory as the reference for the file tests. The callback gets a count of frames, so a
// stereo block holds twice as many samples; returning true asks for the next block.
std::vector<std::int16_t> RenderAll(const tonarium::Scene& scene, std::int64_t samples) {
    std::vector<std::int16_t> out;
    const int channels = RenderChannels(scene);
    tonarium::RenderScene(scene, samples, [&](const std::int16_t* d, int frames) {
        out.insert(out.end(), d, d + frames * channels);
        return true;
    });
    return out;
}

// The samples of a sound file, frames interleaved.
std::vector<std::int16_t> ReadBack(const std::string& path, SF_INFO& info) {
    // libsndfile wants the format field to be 0 when it opens a file for reading, and a file that
    // cannot be opened then leaves zeros here, which the callers' checks catch.
    info = SF_INFO{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<std::int16_t> data(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_short(f, data.data(), info.frames);
    sf_close(f);
    return data;
}

// Works on a copy. The beat is in tenths of a hertz, so 100 is 10 Hz; the binaural kind is what
// makes the render two channels.
Scene Binaural(Scene s) {
    s[Number::Beat] = 100;
    s[Number::BeatKind] = kBinauralBeat;
    return s;
}

// Gives each test an empty directory of its own and a scene with two tones and some noise, so the
// output is not silent.
class RenderFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array and not a string literal, because mkdtemp replaces the X characters in
        // place.
        char tmpl[] = "/tmp/tonarium-render-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        scene.toneLevels = {{4, 1000}, {8, 400}};
        scene[Number::Noise] = 20;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    // Lists hidden names too, so a temporary file left under a name with a leading dot would be
    // noticed. The order is the directory's own, so callers compare lists of at most one name.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            closedir(d);
        }
        return names;
    }

    tonarium::RenderResult Render(const std::string& name, std::int64_t samples,
                                  const tonarium::RenderControl& c = {}) {
        return tonarium::RenderToFile(scene, samples, dir + "/" + name, c);
    }

    std::string dir;
    tonarium::Scene scene;
};

// A file system of a few kilobytes and a few inodes, or read-only, where the
// machine lets us mount one.
class SmallFileSystem : public RenderFiles {
protected:
    // Mounting needs root, and even root may be refused, for instance in a container. A false
    // return tells the test to skip itself. The options are tmpfs mount options, the flags those
    // of mount(2).
    bool Mount(const char* options, unsigned long flags = 0) {
        if (geteuid() != 0) return false;
        mounted = mount("tonarium-test", dir.c_str(), "tmpfs", flags, options) == 0;
        return mounted;
    }
    void TearDown() override {
        // Unmounting comes first, because a directory cannot be removed while a file system is
        // mounted on it. MNT_DETACH takes it out of the tree even if something still holds it
        // open.
        if (mounted) umount2(dir.c_str(), MNT_DETACH);
        RenderFiles::TearDown();
    }
    bool mounted = false;
};

TEST_F(RenderFiles, ArpeggioTicksReachTheBlocksThatStartAfterThem) {
    // A scene of its own in place of the fixture's: with no tone levels set, the first sample that
    // is not 0 must come from the arpeggio.
    tonarium::Scene s;
    s[Number::EchoLevel] = 0;
    s[Number::ArpLevel] = 1000;  // the default period is 250 ms
    const auto out = RenderAll(s, 20 * kBlockSamples);
    const auto first = std::find_if(out.begin(), out.end(), [](std::int16_t v) { return v != 0; }) - out.begin();
    // The tick at 250 ms is heard from the block that starts at 280 ms.
    EXPECT_GE(first, 7 * kBlockSamples);
    // A few samples of slack, since the tone's onset may still round to 0.
    EXPECT_LT(first, 7 * kBlockSamples + 20);
}

// Each block hears every tick at or before its start, at the period the
// panel's timer runs at, down to the timer's floor: the render equals the
// playing engine's mixer stepped by hand at that period.
TEST(RenderArpeggio, StepsAtTheTimerPeriodBeforeEachBlock) {
    // The period is 1000 minus the speed with a floor of 10 ms: 989 gives 11, just above the
    // floor, while 995 would give 5 and is raised to 10.
    const struct { int speed, periodMs; } cases[] = {{750, 250}, {0, 1000}, {989, 11}, {995, 10}, {1000, 10}};
    // 30 blocks are 1.2 s, long enough for the slowest period, 1000 ms, to bring one tick: it is
    // heard from block 25, which starts at exactly that time.
    constexpr int kBlocks = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE("speed " + std::to_string(c.speed));
        Scene s;
        s[Number::ArpSpeed] = c.speed;
        s[Number::ArpLevel] = 1000;
        // A steady tone keeps the mix from being silent before the first tick, so a difference
        // there would show as well.
        s.toneLevels = {{0, 300}};

        auto engine = std::make_unique<ToneRecord>(ToneRecord::WithDefaults{});
        s.ApplyTo(*engine);
        MixerState mixer;
        ArpChooserState chooser;
        NoiseGenerator noise;
        std::vector<std::int16_t> expected(kBlocks * kBlockSamples);
        for (std::int64_t b = 0, ticks = 0; b < kBlocks; ++b) {
            // Tick n falls at n periods, and the count carries over from block to block. At 11 ms
            // the block at 40 ms is preceded by three ticks (11, 22, 33) and the block at 80 ms by
            // four more (44 to 77). A tick exactly at a block's start still counts for it.
            for (; (ticks + 1) * c.periodMs <= b * 40; ++ticks) NextArpTone(*engine, chooser);
            MixBlock(*engine, mixer, expected.data() + b * kBlockSamples, noise);
        }
        const auto out = RenderAll(s, kBlocks * kBlockSamples);
        ASSERT_EQ(out.size(), expected.size());
        // Both ranges must be equally long, which the line above makes sure of, as this form of
        // mismatch does not know where the second one ends. With no difference the result is the
        // size itself.
        const auto diff = std::mismatch(out.begin(), out.end(), expected.begin()).first - out.begin();
        EXPECT_EQ(diff, static_cast<long>(out.size()))
            << "first difference in the block at " << diff / kBlockSamples * 40 << " ms";
    }
}

TEST_F(RenderFiles, LosslessFormatsHoldExactlyTheRender) {
    // 88323 samples are 50 whole blocks and 123 more, so the last block has to be cut in each
    // format.
    const std::int64_t samples = 44100 * 2 + 123;  // not a whole number of blocks
    // A binaural beat is stereo in every format, frames interleaved left first.
    for (const int channels : {1, 2}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        // Changes the fixture's scene for good, so the mono pass has to come first.
        if (channels == 2) scene = Binaural(scene);
        ASSERT_EQ(RenderChannels(scene), channels);
        const auto expected = RenderAll(scene, samples);
        ASSERT_EQ(static_cast<std::int64_t>(expected.size()), samples * channels);
        // The name in capitals shows that the format is chosen without regard to the case of the
        // ending.
        for (const char* name : {"a.wav", "b.flac", "c.WAV"}) {
            ASSERT_EQ(Render(name, samples).error, "") << name;
            SF_INFO info;
            EXPECT_EQ(ReadBack(dir + "/" + name, info), expected) << name;
            EXPECT_EQ(info.samplerate, 44100);
            EXPECT_EQ(info.channels, channels);
        }
        ASSERT_EQ(Render("d.raw", samples).error, "");
        std::ifstream raw(dir + "/d.raw", std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(raw)), {});
        const std::uint32_t dataBytes = 2u * channels * samples;
        ASSERT_EQ(bytes.size(), dataBytes);
        // Raw files hold 16-bit samples with the low byte first. The bytes are put together by
        // hand, so the check does not depend on the byte order of the machine.
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8), expected[i]) << i;

        // A short WAV is the plain form every reader takes: the 44-byte header
        // (format tag 1, a 16-byte format chunk, no other chunk) and the samples,
        // byte for byte what the Windows writer puts out for them.
        std::ifstream wav(dir + "/a.wav", std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(wav)), {});
        ASSERT_EQ(file.size(), 44 + dataBytes);
        // Reads a little-endian number of the given size, starting from its highest byte. It does
        // not check bounds; the size check above has made sure the header is there.
        auto le = [&](std::size_t at, int size) {
            std::uint32_t v = 0;
            for (int i = size - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(file[at + i]);
            return v;
        };
        EXPECT_EQ(file.substr(0, 4), "RIFF");
        // The RIFF size leaves out its own first 8 bytes, so it is 44 - 8 = 36 more than the data.
        EXPECT_EQ(le(4, 4), 36 + dataBytes);
        EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(le(16, 4), 16u) << "the format chunk's size";
        EXPECT_EQ(le(20, 2), 1u) << "the format tag: PCM, not the extensible form";
        EXPECT_EQ(le(22, 2), static_cast<std::uint32_t>(channels));
        EXPECT_EQ(le(28, 4), 88200u * channels) << "bytes per second";
        EXPECT_EQ(le(32, 2), 2u * channels) << "block align";
        EXPECT_EQ(file.substr(36, 4), "data");
        EXPECT_EQ(le(40, 4), dataBytes);
        const std::vector<unsigned char> header = WavHeader(samples, channels);
        EXPECT_TRUE(file == std::string(header.begin(), header.end()) + std::string(bytes.begin(), bytes.end()))
            << "the WAV differs from the header the Windows writer writes and the raw samples";
    }

    struct stat st {};
    ASSERT_EQ(stat((dir + "/a.wav").c_str(), &st), 0);
    // umask can only be read by setting it, so it is set to 0 for a moment and put back at once.
    // With a mask of 022 the expected mode is 0644.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "a finished file has the permissions of any new file";
}

// Vorbis is lossy, so samples cannot be compared. The length must still be exact: 30000 is 17
// blocks and 12 samples, and must not be rounded to whole blocks.
TEST_F(RenderFiles, OggHoldsTheRightLength) {
    ASSERT_EQ(Render("e.ogg", 30000).error, "");
    SF_INFO info;
    ReadBack(dir + "/e.ogg", info);
    EXPECT_EQ(info.frames, 30000);
}

TEST_F(RenderFiles, FailuresLeaveNoFileBehind) {
    const struct {
        const char* name;
        tonarium::Outcome outcome;
        const char* says;
    } cases[] = {
        {"x.mp3", tonarium::Outcome::BadInput, "unknown file type"},
        {"missing/x.wav", tonarium::Outcome::BadInput, "No such file or directory"},
        {"", tonarium::Outcome::BadInput, "unknown file type"},
        {"sub.wav", tonarium::Outcome::BadInput, "is a directory"},
        {"a\nb.wav/x.wav", tonarium::Outcome::BadInput, "a\\nb.wav/x.wav: No such file"},
    };
    // A directory with a valid sound file ending, so the name passes the type check and the
    // refusal comes from what is at the path.
    ASSERT_EQ(mkdir((dir + "/sub.wav").c_str(), 0755), 0);
    // The setting of anonymous may change how the file is written, not what the caller sees:
    // outcome and message must be the same for both.
    for (bool anonymous : {true, false}) {
        tonarium::RenderControl c;
        c.anonymous = anonymous;
        for (const auto& k : cases) {
            const auto r = Render(k.name, 100, c);
            EXPECT_EQ(r.outcome, k.outcome) << k.name;
            // In the last case the message must show the line break in the name as a backslash and
            // an n.
            EXPECT_NE(r.error.find(k.says), std::string::npos) << r.error;
        }
    }
    // Removed so that the list at the end holds nothing but the finished render.
    rmdir((dir + "/sub.wav").c_str());

    // A file that exists stays whole until the new one is complete.
    ASSERT_EQ(Render("keep.wav", 100).error, "");
    if (geteuid() != 0) {  // root writes anywhere
        // Without write permission on the directory no new file can be made in it or renamed into
        // place, so the second render fails and the first must survive with its 100 frames.
        chmod(dir.c_str(), 0555);
        EXPECT_EQ(Render("keep.wav", 200).outcome, tonarium::Outcome::BadInput);
        // Restored before the fixture cleans up, which needs to delete from this directory.
        chmod(dir.c_str(), 0755);
        SF_INFO info;
        ReadBack(dir + "/keep.wav", info);
        EXPECT_EQ(info.frames, 100);
    }
    EXPECT_EQ(Entries(), std::vector<std::string>{"keep.wav"}) << "no temporary file is left";
}

TEST_F(RenderFiles, ReplacesAnExistingFileAndTakesTheLongestNames) {
    // 255 bytes is the most a name can have here; the temporary name must not need more.
    for (const std::string& name :
         {std::string("plain.flac"), std::string(246, 'n') + ".flac", std::string(251, 'w') + ".wav"}) {
        // The names are 10, 251 and 255 bytes long. Both ways of writing have to cope with the
        // longest, so a temporary name built by adding to the final one would fail here.
        for (bool anonymous : {true, false}) {
            tonarium::RenderControl c;
            c.anonymous = anonymous;
            for (std::int64_t samples : {1000, 2000}) {  // new, then over the old one
                const auto r = Render(name, samples, c);
                ASSERT_EQ(r.error, "") << name.size() << " bytes, anonymous " << anonymous;
                SF_INFO info;
                ReadBack(dir + "/" + name, info);
                // The second round is longer than the first, so 2000 frames prove that the old
                // file was really replaced.
                EXPECT_EQ(info.frames, samples);
            }
            EXPECT_EQ(Entries(), std::vector<std::string>{name});
            // Deleted so that the next setting of anonymous starts without a file as well.
            unlink((dir + "/" + name).c_str());
        }
    }
}

TEST_F(RenderFiles, AStoppedRenderLeavesNothing) {
    for (bool anonymous : {true, false}) {
        std::atomic<int> stop{0};
        tonarium::RenderControl c;
        c.anonymous = anonymous;
        c.stop = &stop;
        // Raises the stop from inside the render, once more than a tenth is done, so writing has
        // begun when it is noticed. The value is a signal number; what matters here is that it is
        // not 0.
        c.progress = [&](double fraction) {
            if (fraction > 0.1) stop = SIGINT;
        };
        EXPECT_EQ(Render("gone.flac", 44100 * 5, c).outcome, tonarium::Outcome::Stopped);
        EXPECT_EQ(Entries(), std::vector<std::string>{}) << "anonymous " << anonymous;
    }
}

// A byte store that keeps the header and the length only, so that files of
// several gigabytes cost nothing. Reads beyond the header see silence.
class SparseBytes : public tonarium::ByteStore {
public:
    sf_count_t Size() override { return length; }
    sf_count_t Seek(sf_count_t offset, int whence) override {
        pos = whence == SEEK_SET ? offset : whence == SEEK_CUR ? pos + offset : length + offset;
        return pos;
    }
    sf_count_t Read(void* data, sf_count_t n) override {
        // Clamped at both ends: a read across the end comes back short, and one that starts past
        // it gives 0 and not a negative count.
        n = std::max<sf_count_t>(0, std::min(n, length - pos));
        for (sf_count_t i = 0; i < n; ++i) static_cast<unsigned char*>(data)[i] = pos + i < kHead ? head[pos + i] : 0;
        pos += n;
        return n;
    }
    sf_count_t Write(const void* data, sf_count_t n) override {
        // Bytes past the head are dropped, but position and length advance below as if they had
        // been stored, so the writer sees a normal file of full size.
        for (sf_count_t i = 0; i < n && pos + i < kHead; ++i)
            head[pos + i] = static_cast<const unsigned char*>(data)[i];
        pos += n;
        // The length only grows. Going back to rewrite the header when the file is closed must not
        // shorten it.
        length = std::max(length, pos);
        return n;
    }
    sf_count_t Tell() override { return pos; }

    static constexpr sf_count_t kHead = 4096;
    unsigned char head[kHead] = {};
    sf_count_t pos = 0, length = 0;
};

TEST(WavSize, LongRendersAreRf64AndTheRestStayPlainWav) {
    const struct {
        std::int64_t frames;
        int channels;
        const char* magic;
    } cases[] = {
        {44100, 1, "RIFF"},
        {(std::int64_t{1} << 31) - 4096, 1, "RIFF"},  // 8 KiB under 4 GiB of samples
        {2147483629, 1, "RIFF"},                      // the most a plain header counts: 36 + data = 2^32 - 2
        {2147483630, 1, "RF64"},                      // one more would need 2^32
        {std::int64_t{1} << 31, 1, "RF64"},           // 4 GiB of samples: no plain header can count them
        {std::int64_t{48700} * 44100, 1, "RF64"},     // 13.5 hours
        // Stereo frames take 4 bytes: half as many fit.
        {44100, 2, "RIFF"},
        {1073741814, 2, "RIFF"},  // 36 + data = 2^32 - 3
        {1073741815, 2, "RF64"},
    };
    // One buffer of 2^20 zero samples, made once and written over and over, so that the largest
    // case needs no memory of its own size.
    static const std::vector<short> silence(1 << 20);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames of " + std::to_string(c.channels));
        EXPECT_EQ(WavNeedsRf64(c.frames, c.channels), std::string(c.magic) == "RF64");
        SparseBytes bytes;
        SNDFILE* f = tonarium::OpenSoundFile(bytes, tonarium::FormatFor("long.wav"), c.frames, c.channels);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        // Counted in frames, so a stereo write takes 2^19 of them and stays within the buffer.
        const std::int64_t chunk = static_cast<std::int64_t>(silence.size()) / c.channels;
        for (std::int64_t left = c.frames; left > 0;) {
            const sf_count_t n = std::min(left, chunk);
            ASSERT_EQ(sf_writef_short(f, silence.data(), n), n);
            left -= n;
        }
        // Closing comes before the header is examined, because libsndfile may still update it
        // then.
        ASSERT_EQ(sf_close(f), 0);

        // The header a pipe gets, whole before the samples, must say the same;
        // in the plain form, byte for byte.
        SparseBytes streamed;
        const std::vector<unsigned char> header = tonarium::WavHeader(c.frames, c.channels);
        if (!WavNeedsRf64(c.frames, c.channels)) {
            ASSERT_EQ(header.size(), 44u);
            // Only the plain form is compared byte for byte; an RF64 header may be laid out
            // differently as long as it reads back the same, which the loop below checks.
            EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.head));
            EXPECT_EQ(bytes.length, 44 + 2 * c.channels * c.frames) << "no chunk beside the format and the data";
        }
        streamed.Write(header.data(), static_cast<sf_count_t>(header.size()));
        // The samples are added as length alone, without being written: the reader needs them to
        // be there by count, and the store returns zeros for them.
        streamed.length += c.frames * 2 * c.channels;

        for (SparseBytes* written : {&bytes, &streamed}) {
            SCOPED_TRACE(written == &bytes ? "libsndfile's" : "written first");
            EXPECT_EQ(std::string(reinterpret_cast<char*>(written->head), 4), c.magic);
            // The callbacks get the store through the user pointer. They capture nothing, because
            // the struct holds plain C function pointers. The write callback takes nothing, as the
            // file is only opened for reading.
            SF_VIRTUAL_IO io = {
                [](void* s) { return static_cast<SparseBytes*>(s)->Size(); },
                [](sf_count_t o, int w, void* s) { return static_cast<SparseBytes*>(s)->Seek(o, w); },
                [](void* d, sf_count_t n, void* s) { return static_cast<SparseBytes*>(s)->Read(d, n); },
                [](const void*, sf_count_t, void*) { return sf_count_t{0}; },
                [](void* s) { return static_cast<SparseBytes*>(s)->Tell(); },
            };
            // Writing left the position elsewhere in the file, and the reader has to begin at the
            // header.
            written->pos = 0;
            SF_INFO info{};
            SNDFILE* back = sf_open_virtual(&io, SFM_READ, &info, written);
            ASSERT_NE(back, nullptr) << sf_strerror(nullptr);
            EXPECT_EQ(info.frames, c.frames) << "the header counts every sample";
            EXPECT_EQ(info.channels, c.channels);
            EXPECT_EQ(info.samplerate, 44100);
            EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
            sf_close(back);
        }
    }
}

TEST_F(SmallFileSystem, NoSpaceIsTheSystemsFaultAndSaysSo) {
    if (!Mount("size=64k,nr_inodes=16")) GTEST_SKIP() << "cannot mount a small tmpfs here";
    for (bool anonymous : {true, false}) {
        tonarium::RenderControl c;
        c.anonymous = anonymous;
        // A size known up front is refused before anything is written; a
        // stereo one counts both channels.
        for (const bool binaural : {false, true}) {
            // The scene is kept and put back after the names are done, because the loop runs again
            // for the other setting of anonymous and must start in mono.
            const Scene mono = scene;
            if (binaural) scene = Binaural(scene);
            for (const char* name : {"big.wav", "big.raw"}) {
                // 60 s are 2646000 frames, so mono needs 5.29 MB and stereo 10.58 MB. The message
                // uses decimal units, which is why the empty 64 KiB file system shows as 65.5 kB.
                const auto r = Render(name, 44100 * 60, c);
                EXPECT_EQ(r.outcome, tonarium::Outcome::Failed) << name;
                EXPECT_EQ(
                    r.error.rfind("cannot write " + dir + "/" + name + (binaural ? ": needs 10." : ": needs 5."), 0),
                    0u)
                    << r.error;
                EXPECT_NE(r.error.find(" MB, 65.5 kB free"), std::string::npos) << r.error;
            }
            scene = mono;
        }
        // A compressed size is not known beforehand, so these two run into the full file system
        // while writing and report the system's own message.
        for (const char* name : {"big.flac", "big.ogg"}) {
            const auto r = Render(name, 44100 * 60, c);
            EXPECT_EQ(r.outcome, tonarium::Outcome::Failed) << name;
            EXPECT_EQ(r.error, "cannot write " + dir + "/" + name + ": No space left on device");
        }
        EXPECT_EQ(Entries(), std::vector<std::string>{});
    }
    // Without a free inode the file cannot even be created.
    for (int i = 0; Render("f" + std::to_string(i) + ".raw", 1).outcome == tonarium::Outcome::Done; ++i)
        ASSERT_LT(i, 100);
    // The loop above creates files of one sample until a render no longer succeeds; its limit of
    // 100 guards against a mount without the expected inode count. After that a new name must
    // fail, however small the file.
    const auto r = Render("more.flac", 1000);
    EXPECT_EQ(r.outcome, tonarium::Outcome::Failed);
    EXPECT_NE(r.error.find("No space left on device"), std::string::npos) << r.error;
}

TEST_F(SmallFileSystem, ReadOnlyIsTheSystemsFault) {
    if (!Mount("size=64k", MS_RDONLY)) GTEST_SKIP() << "cannot mount a tmpfs here";
    for (bool anonymous : {true, false}) {
        tonarium::RenderControl c;
        c.anonymous = anonymous;
        const auto r = Render("x.flac", 1000, c);
        // Failed marks trouble in the system, as opposed to BadInput for a path the user could
        // correct, such as a missing directory.
        EXPECT_EQ(r.outcome, tonarium::Outcome::Failed);
        EXPECT_EQ(r.error, "cannot write " + dir + "/x.flac: Read-only file system");
    }
}

}  // namespace

}  // namespace tonarium

namespace tonarium {

// Fades: silent ends, a raised-cosine envelope that only rises into the
// middle, and a middle exactly as mixed; in stereo both samples of a frame
// take that frame's gain.
TEST(RenderFades, RampTheEndsAndLeaveTheMiddle) {
    Scene mono;
    // Two tones at full level give many samples loud enough to work out a gain from.
    mono.toneLevels = {{0, 1000}, {4, 1000}};
    mono[Number::EchoLevel] = 0;
    // 5792 frames: three blocks and part of a fourth.
    const std::int64_t total = 3 * kBlockSamples + 500;  // the ramps cross block edges
    const struct {
        // Fade lengths in frames. The cases run from a ramp of one frame, which is just a silent
        // first frame, to both ramps covering the whole render, where their gains multiply
        // throughout.
        std::int64_t in, out;
    } cases[] = {{0, 0}, {1, 0}, {2000, 0}, {0, 2000}, {2000, 3000}, {total, 0}, {total, total}};
    for (const Scene& s : {mono, Binaural(mono)}) {
        const int channels = RenderChannels(s);
        const auto plain = RenderAll(s, total);
        for (const auto& c : cases) {
            SCOPED_TRACE("fade in " + std::to_string(c.in) + ", out " + std::to_string(c.out) + ", " +
                         std::to_string(channels) + " channels");
            std::vector<std::int16_t> faded;
            RenderScene(
                s, total,
                [&](const std::int16_t* d, int n) {
                    faded.insert(faded.end(), d, d + n * channels);
                    return true;
                },
                c.in, c.out);
            ASSERT_EQ(faded.size(), plain.size());
            for (int ch = 0; ch < channels; ++ch) {
                if (c.in) {
                    EXPECT_EQ(faded[ch], 0);
                }
                if (c.out) {
                    EXPECT_EQ(faded[faded.size() - channels + ch], 0);
                }
            }
            double lastGain = 0;
            for (std::size_t k = 0; k < faded.size(); ++k) {
                const std::int64_t i = static_cast<std::int64_t>(k) / channels;  // the frame
                // The fade-in covers the first c.in frames and the fade-out the last c.out. With
                // both set to the total, each frame is in both.
                const bool inRamp = i < c.in, outRamp = i >= total - c.out;
                if (!inRamp && !outRamp) {
                    ASSERT_EQ(faded[k], plain[k]) << "frame " << i << " is outside the fades";
                    continue;
                }
                // Rounding to whole numbers hides the gain of a quiet sample, and a sample of 0
                // would mean dividing by zero.
                if (std::abs(plain[k]) < 2000) continue;  // too quiet to read a gain from
                const double gain = static_cast<double>(faded[k]) / plain[k];
                double want = 1;
                // The gain is 0 at the first frame and one half in the middle: with a fade of
                // 2000, frame 1000 gives 0.5.
                if (inRamp) want *= 0.5 - 0.5 * std::cos(M_PI * static_cast<double>(i) / c.in);
                // Counted back from the last frame, total - 1, so that this frame gets a gain of
                // exactly 0.
                if (outRamp) want *= 0.5 - 0.5 * std::cos(M_PI * static_cast<double>(total - 1 - i) / c.out);
                // Rounding moves a sample by up to 0.5, which moves the gain by 0.5 divided by the
                // plain sample: at 2000 that is 0.00025. The tiny extra covers errors in the
                // floating-point arithmetic.
                ASSERT_NEAR(gain, want, 0.5 / std::abs(plain[k]) + 1e-9) << "frame " << i;
                if (inRamp && !outRamp) {
                    // Each of two neighbouring gains may be off by 0.00025, so the slack of 0.001
                    // hides rounding but not a real fall. Frames inside the fade-out are left out,
                    // as the product of both gains may well drop there.
                    EXPECT_GE(gain + 1e-3, lastGain) << "the fade-in falls at frame " << i;
                    lastGain = gain;
                }
            }
        }
    }
}

}  // namespace tonarium
