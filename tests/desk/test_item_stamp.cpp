// The stamp the icon cache keys on, for a file with a Cyrillic name (its path comes as
// UTF-8): it must be the file's own time and follow a change, on either system.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/text.hpp"
#include "desk/item_icons.hpp"

namespace kelvane::desk {
namespace {

namespace fs = std::filesystem;

TEST(ItemStamp, ACyrillicNameHasTheStampOfItsFileAndFollowsAChange) {
    const fs::path dir = fs::temp_directory_path() / base::path_from_utf8("kelvane-stamp-Значки");
    fs::create_directories(dir);
    const fs::path file = dir / base::path_from_utf8("Фото с дачи.jpg");
    std::ofstream(file) << "x";
    const std::string path = base::path_to_utf8(file);
    const auto first = item_stamp(path);
    EXPECT_NE(first, 0) << path;
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(24));
    const auto later = item_stamp(path);
    EXPECT_NE(later, 0);
    EXPECT_NE(later, first) << "a changed file gets a new stamp, so its icon is made again";
    EXPECT_EQ(item_stamp(base::path_to_utf8(dir / base::path_from_utf8("нет такого.jpg"))), 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace kelvane::desk
