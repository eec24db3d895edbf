// The JSON document file under settings.json and desktop-layout.json: what a load finds
// for each kind of file, and a save that sets an unreadable file aside exactly once.
#include <gmock/gmock.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/files.hpp"
#include "base/json.hpp"
#include "state/document_file.hpp"
#include "support.hpp"

namespace kelvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::expected<base::Json, std::string> parse_object(const std::string& text) {
    auto doc = base::parse_json_text(text);
    if (!doc) return std::unexpected(doc.error());
    if (!doc->is_object()) return std::unexpected(std::string("not a map"));
    return std::move(*doc);
}

struct LoadCase {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool value;
    bool missing;
};

TEST(DocumentFile, LoadTellsADocumentFromNoFileAndFromAFileThatCannotBeUsed) {
    const LoadCase cases[] = {
        {"good", [](const fs::path& p) { write_text(p, R"({"a": 1})"); }, true, false},
        {"absent", [](const fs::path&) {}, false, true},
        {"not JSON", [](const fs::path& p) { write_text(p, "{nope"); }, false, false},
        {"refused by the parser", [](const fs::path& p) { write_text(p, "[1]"); }, false, false},
        {"empty", [](const fs::path& p) { write_text(p, ""); }, false, false},
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }, false, false},
#ifndef _WIN32
        // Never waited on: a FIFO nobody writes would hang the load.
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false, false},
        // Something is there, so nothing may replace it unseen.
        {"a dangling link", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "gone", p); }, false, false},
#endif
    };
    for (const auto& c : cases) {
        TempDir dir;
        const state::DocumentFile file{dir.path() / "doc.json", "doc", "doc.bad"};
        c.make(file.path);
        const auto loaded = state::load_document(file, parse_object);
        EXPECT_EQ(loaded.value.has_value(), c.value) << c.name;
        EXPECT_EQ(loaded.missing, c.missing) << c.name;
        EXPECT_EQ(loaded.unreadable(), !c.value && !c.missing) << c.name;
        EXPECT_EQ(loaded.unreadable(), !loaded.reason.empty()) << c.name;
    }
}

TEST(DocumentFile, SaveSetsTheUnreadableFileAsideOnceAndKeepsItsBytes) {
    TempDir dir;
    const state::DocumentFile file{dir.path() / "doc.json", "doc", "doc.bad"};
    write_text(file.path, "{broken \xFF");
    const auto loaded = state::load_document(file, parse_object);
    ASSERT_TRUE(loaded.unreadable());

    std::optional<std::string> unreadable = loaded.reason;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(state::save_document(file, "{\"a\": 2}", unreadable).has_value());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(unreadable.has_value());
    EXPECT_THAT(err, StartsWith("[doc] doc.json could not be read ("));
    // The reason may quote the file; the line stays well-formed text.
    EXPECT_TRUE(base::is_valid_utf8(err)) << err;
    EXPECT_EQ(read_text(file.path), "{\"a\": 2}");

    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path() != file.path) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_THAT(kept[0].filename().string(), StartsWith("doc.bad-"));
    EXPECT_EQ(read_text(kept[0]), "{broken \xFF");

    // A second save only replaces the file.
    ASSERT_TRUE(state::save_document(file, "{}", unreadable).has_value());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(DocumentFile, AFailedWriteNeverMovesTheOldFile) {
    TempDir dir;
    const state::DocumentFile file{dir.path() / "doc.json", "doc", "doc.bad"};
    write_text(file.path, "{broken");
    // A folder with something in it where the temporary file goes: the write fails.
    const fs::path tmp = base::tmp_path_for(file.path);
    fs::create_directories(tmp);
    write_text(tmp / "inside", "x");
    std::optional<std::string> unreadable = std::string("not JSON");
    const auto saved = state::save_document(file, "{}", unreadable);
    EXPECT_FALSE(saved.has_value());
    EXPECT_TRUE(unreadable.has_value());
    EXPECT_EQ(read_text(file.path), "{broken");
}

}  // namespace
}  // namespace kelvane::test
