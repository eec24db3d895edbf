#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "platform/process.hpp"
#include "platform/version_info.hpp"
#include "support/pe_fixtures.hpp"

namespace kelvane::platform {
namespace {

namespace fs = std::filesystem;

#define NEED_FIXTURE(var, name)               \
    auto var = testsupport::pe_fixture(name); \
    if (!var) GTEST_SKIP() << "PE fixtures not built (no mingw toolchain)";

std::string u8(const fs::path& p) { return base::path_to_utf8(p); }

std::vector<std::uint8_t> bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A scratch folder of its own per test, so cached paths never collide.
class Scratch {
public:
    Scratch() {
        static std::atomic<int> n{0};
        dir_ = fs::temp_directory_path() /
               ("kelvane-names-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n++));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
};

struct DescriptionCase {
    const char* fixture;
    std::optional<std::string> expected;
};

class DisplayNameTable : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(DisplayNameTable, ReadsTheFirstTranslationsDescription) {
    NEED_FIXTURE(path, GetParam().fixture);
    EXPECT_EQ(exe_display_name(u8(*path)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DisplayNameTable,
                         ::testing::Values(
                             // First translation 0x0419/0x04b0: the 041904b0 table, trimmed, a pair of surrogates kept.
                             DescriptionCase{"described.exe", "Описание 🚀 программы"},
                             // Only the text before an embedded null counts.
                             DescriptionCase{"nul_garbage.exe", "Tool"}, DescriptionCase{"spaces.exe", std::nullopt},
                             // No table for the first translation: the English table is not a fallback.
                             DescriptionCase{"other_translation.exe", std::nullopt},
                             DescriptionCase{"none.exe", std::nullopt}),
                         [](const auto& info) {
                             std::string n = info.param.fixture;
                             return n.substr(0, n.find('.'));
                         });

TEST(VerQueryValue, LooksUpSubBlocksWithoutRegardToCase) {
    NEED_FIXTURE(path, "described.exe");
    auto info = read_version_info(u8(*path));
    ASSERT_TRUE(info);
    auto tr = ver_query_value(*info, "\\VarFileInfo\\Translation");
    ASSERT_TRUE(tr);
    ASSERT_EQ(tr->bytes.size(), 8u);
    EXPECT_EQ(tr->bytes[0], 0x19);
    EXPECT_EQ(tr->bytes[1], 0x04);
    EXPECT_EQ(tr->bytes[2], 0xb0);
    EXPECT_EQ(tr->bytes[3], 0x04);

    auto product = ver_query_value(*info, "\\stringfileinfo\\041904B0\\PRODUCTNAME");
    ASSERT_TRUE(product);
    EXPECT_TRUE(product->text);
    EXPECT_EQ(product->length, 8u);  // "Fixture" and its terminator
    EXPECT_FALSE(ver_query_value(*info, "\\StringFileInfo\\041904b0\\CompanyName"));
    EXPECT_FALSE(ver_query_value(*info, "\\StringFileInfo\\040704e4\\FileDescription"));
}

TEST(VerQueryValue, TruncatedOrDamagedInputNeverReadsOutOfBounds) {
    NEED_FIXTURE(path, "described.exe");
    auto info = read_version_info(u8(*path));
    ASSERT_TRUE(info);
    // Every prefix of the block (ASan watches the reads); a cut block loses the description.
    for (std::size_t n = 0; n < info->size(); ++n) {
        std::vector<std::uint8_t> cut(info->begin(), info->begin() + static_cast<std::ptrdiff_t>(n));
        (void)file_description(cut);
    }
    // A block whose lengths all claim the maximum.
    std::vector<std::uint8_t> liar = *info;
    for (std::size_t i = 0; i + 1 < liar.size(); i += 4) liar[i] = liar[i + 1] = 0xFF;
    (void)file_description(liar);

    // Every prefix of the executable file, each under a new name.
    Scratch s;
    const auto exe = bytes_of(*path);
    for (std::size_t n = 0; n < exe.size(); n += 97) {
        const fs::path cut = s.dir() / "cut.exe";
        {
            std::ofstream out(cut, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(exe.data()), static_cast<std::streamsize>(n));
        }
        (void)read_version_info(u8(cut));
    }
}

TEST(DisplayNameCache, ReadsEachPathOnceAndKeepsTheFirstOutcome) {
    NEED_FIXTURE(described, "described.exe");
    NEED_FIXTURE(none, "none.exe");
    NEED_FIXTURE(spaces, "spaces.exe");
    Scratch s;

    // No version resource: nothing every time, from one read of the file.
    const fs::path plain = s.dir() / "plain.exe";
    fs::copy_file(*none, plain);
    auto before = detail::version_reads_for_tests();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(exe_display_name(u8(plain)), std::nullopt);
    EXPECT_EQ(detail::version_reads_for_tests() - before, 1u);

    // White space only: nothing, and nothing again from the cache.
    const fs::path blank = s.dir() / "blank.exe";
    fs::copy_file(*spaces, blank);
    before = detail::version_reads_for_tests();
    EXPECT_EQ(exe_display_name(u8(blank)), std::nullopt);
    EXPECT_EQ(exe_display_name(u8(blank)), std::nullopt);
    EXPECT_EQ(detail::version_reads_for_tests() - before, 1u);

    // A program replaced while we run keeps the description read first.
    const fs::path app = s.dir() / "app.exe";
    fs::copy_file(*described, app);
    EXPECT_EQ(exe_display_name(u8(app)), "Описание 🚀 программы");
    fs::copy_file(*none, app, fs::copy_options::overwrite_existing);
    EXPECT_EQ(exe_display_name(u8(app)), "Описание 🚀 программы");
    fs::remove(app);
    EXPECT_EQ(exe_display_name(u8(app)), "Описание 🚀 программы");

    // Paths are compared bytewise: another spelling of the same file is read anew.
    before = detail::version_reads_for_tests();
    EXPECT_EQ(exe_display_name(u8(s.dir() / "." / "plain.exe")), std::nullopt);
    EXPECT_EQ(detail::version_reads_for_tests() - before, 1u);
}

TEST(DisplayNameCache, ThreadsAskingForOneNewPathAgree) {
    NEED_FIXTURE(described, "described.exe");
    Scratch s;
    const fs::path app = s.dir() / "shared.exe";
    fs::copy_file(*described, app);
    const std::string path = u8(app);
    std::vector<std::optional<std::string>> got(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = exe_display_name(path); });
    for (auto& t : threads) t.join();
    for (const auto& g : got) EXPECT_EQ(g, "Описание 🚀 программы");
}

TEST(DisplayName, FilesThatAreNoExecutableImageYieldNothing) {
    Scratch s;
    EXPECT_EQ(exe_display_name(""), std::nullopt);
    EXPECT_EQ(exe_display_name(u8(s.dir() / "missing.exe")), std::nullopt);
    const fs::path text = s.dir() / "notes.exe";
    std::ofstream(text) << "MZ but nothing more";
    EXPECT_EQ(exe_display_name(u8(text)), std::nullopt);
    auto own = platform::own_executable_path();
    ASSERT_TRUE(own);
    EXPECT_EQ(exe_display_name(*own), std::nullopt);  // this test program: no PE on Linux, no resource on Windows
}

}  // namespace
}  // namespace kelvane::platform
