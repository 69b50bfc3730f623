// Rendering to files: the render model, the formats, and never a half file.
#include "cli/Render.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::vector<std::int16_t> RenderAll(const cli::Scene& scene, std::int64_t samples) {
    std::vector<std::int16_t> out;
    cli::RenderScene(scene, samples, [&](const std::int16_t* d, int n) {
        out.insert(out.end(), d, d + n);
        return true;
    });
    return out;
}

std::vector<std::int16_t> ReadBack(const std::string& path, SF_INFO& info) {
    info = SF_INFO{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<std::int16_t> data(static_cast<std::size_t>(info.frames));
    sf_read_short(f, data.data(), info.frames);
    sf_close(f);
    return data;
}

class RenderFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tonarium-render-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        scene.toneLevels = {{4, 1000}, {8, 400}};
        scene.noise = 20;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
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

    std::string dir;
    cli::Scene scene;
};

TEST_F(RenderFiles, ArpeggioTicksReachTheBlocksThatStartAfterThem) {
    cli::Scene s;
    s.echoLevel = 0;
    s.arpLevel = 1000;  // the default period is 250 ms
    const auto out = RenderAll(s, 20 * kBlockSamples);
    const auto first = std::find_if(out.begin(), out.end(), [](std::int16_t v) { return v != 0; }) - out.begin();
    // The tick at 250 ms is heard from the block that starts at 280 ms.
    EXPECT_GE(first, 7 * kBlockSamples);
    EXPECT_LT(first, 7 * kBlockSamples + 20);
}

TEST_F(RenderFiles, LosslessFormatsHoldExactlyTheRender) {
    const std::int64_t samples = 44100 * 2 + 123;  // not a whole number of blocks
    const auto expected = RenderAll(scene, samples);
    ASSERT_EQ(static_cast<std::int64_t>(expected.size()), samples);
    for (const char* name : {"a.wav", "b.flac", "c.WAV"}) {
        bool usage = true;
        ASSERT_EQ(cli::RenderToFile(scene, samples, dir + "/" + name, usage), "") << name;
        SF_INFO info;
        EXPECT_EQ(ReadBack(dir + "/" + name, info), expected) << name;
        EXPECT_EQ(info.samplerate, 44100);
        EXPECT_EQ(info.channels, 1);
    }
    bool usage = true;
    ASSERT_EQ(cli::RenderToFile(scene, samples, dir + "/d.raw", usage), "");
    std::ifstream raw(dir + "/d.raw", std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(raw)), {});
    ASSERT_EQ(bytes.size(), 2u * samples);
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8), expected[i]) << i;

    struct stat st {};
    ASSERT_EQ(stat((dir + "/a.wav").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0044, 0u) << "a finished file is readable like any other";
}

TEST_F(RenderFiles, OggHoldsTheRightLength) {
    bool usage = true;
    ASSERT_EQ(cli::RenderToFile(scene, 30000, dir + "/e.ogg", usage), "");
    SF_INFO info;
    ReadBack(dir + "/e.ogg", info);
    EXPECT_EQ(info.frames, 30000);
}

TEST_F(RenderFiles, FailuresLeaveNoFileBehind) {
    bool usage = false;
    EXPECT_NE(cli::RenderToFile(scene, 100, dir + "/x.mp3", usage).find("unknown file type"), std::string::npos);
    EXPECT_TRUE(usage);
    EXPECT_NE(cli::RenderToFile(scene, 100, dir + "/missing/x.wav", usage).find("cannot write"), std::string::npos);
    EXPECT_TRUE(usage);
    EXPECT_NE(cli::RenderToFile(scene, 100, dir + "/", usage), "");

    // A file that exists stays whole until the new one is complete.
    bool ok = true;
    ASSERT_EQ(cli::RenderToFile(scene, 100, dir + "/keep.wav", ok), "");
    if (geteuid() != 0) {  // root writes anywhere
        chmod(dir.c_str(), 0555);
        EXPECT_NE(cli::RenderToFile(scene, 200, dir + "/keep.wav", usage), "");
        chmod(dir.c_str(), 0755);
        SF_INFO info;
        ReadBack(dir + "/keep.wav", info);
        EXPECT_EQ(info.frames, 100);
    }
    EXPECT_EQ(Entries(), std::vector<std::string>{"keep.wav"}) << "no temporary file is left";
}

}  // namespace
