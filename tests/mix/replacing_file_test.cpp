// Windows terms for where the writers write: a replaced file keeps its
// attributes, a device is written as it is, a folder is refused. (Linux's
// kinds of target are in tests/cli/targets_test.cpp.)
#ifdef _WIN32
#include "mix/MixFile.h"
#include "platform/ReplacingFile.h"
#include "platform/WideText.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>

namespace tonarium {

namespace {

DWORD Attributes(const std::string& path) { return GetFileAttributesW(platform::Wide(path).c_str()); }

TEST(ReplacingFileWindows, KeepsAttributesWritesDevicesAndRefusesFolders) {
    const std::string dir = testing::TempDir() + "tonarium-targets\\";
    CreateDirectoryW(platform::Wide(dir).c_str(), nullptr);
    const Scene scene = StartupScene();

    const std::string hidden = dir + "hidden.tonmix";
    std::ofstream(hidden) << "old";
    ASSERT_TRUE(SetFileAttributesW(platform::Wide(hidden).c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_EQ(WriteMixFile(hidden, scene), std::nullopt);
    EXPECT_TRUE(Attributes(hidden) & FILE_ATTRIBUTE_HIDDEN) << "the replaced file's attributes are kept";
    EXPECT_TRUE(std::holds_alternative<Scene>(ReadMixFile(hidden)));

    EXPECT_EQ(WriteMixFile("NUL", scene), std::nullopt) << "a device is written as it is";

    const std::string folder = dir + "folder.tonmix";
    CreateDirectoryW(platform::Wide(folder).c_str(), nullptr);
    const auto refused = WriteMixFile(folder, scene);
    ASSERT_NE(refused, std::nullopt);
    EXPECT_NE(refused->message.find("folder.tonmix: it is a folder"), std::string::npos) << refused->message;
    EXPECT_TRUE(refused->usersFault);

    // Nothing but what was asked for is left in the folder.
    WIN32_FIND_DATAW found;
    int entries = 0;
    HANDLE h = FindFirstFileW(platform::Wide(dir + "*").c_str(), &found);
    for (bool more = h != INVALID_HANDLE_VALUE; more; more = FindNextFileW(h, &found)) ++entries;
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
    EXPECT_EQ(entries, 4);  // ".", "..", the file and the folder

    SetFileAttributesW(platform::Wide(hidden).c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(platform::Wide(hidden).c_str());
    RemoveDirectoryW(platform::Wide(folder).c_str());
    RemoveDirectoryW(platform::Wide(dir).c_str());
}

}  // namespace

}  // namespace tonarium
#endif
