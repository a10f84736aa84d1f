/*
 * Runs the two export commands through a whole shell, and write_text_export directly where a test
 * needs a clock of its own, then checks both the answer and what lies on the disk. A test sends a
 * payload from text_args, binary_args or binary_payload, takes the path of a successful answer
 * from created(), and compares a refusal as a whole with error(). Exports within one test share a
 * folder, so their order matters: the first one takes the plain name and later ones with the same
 * name meet it as taken.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "exports/export_file.hpp"
#include "workspace_cache/shell_under_test.hpp"

namespace yelt::exports {
namespace {

namespace fs = std::filesystem;
using test_support::ShellUnderTest;
using window::InvokeAnswer;

// A refused answer carries its text as a JSON string, so comparing with this value checks the flag
// and the exact wording together.
InvokeAnswer error(std::string_view text) {
    return {false, Json(std::string(text))};
}

// A file that can't be opened reads as an empty string, so only a comparison with non-empty
// content also proves that the file is there.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Json text_args(std::string_view name, std::string_view content) {
    return {{"name", std::string(name)}, {"content", std::string(content)}};
}

Json binary_args(std::string_view name, const std::vector<std::uint8_t>& bytes) {
    return {{"name", std::string(name)}, {"bytes", bytes}};
}

// The payload text of export_binary with `count` bytes of one value, written out directly:
// megabytes of bytes are too slow to build as a JSON value.
std::string binary_payload(std::string_view name, std::size_t count, int value) {
    // The name goes in unescaped, so it must not hold a quote, a backslash or a control character.
    // For the name "x", a count of 2 and the value 171 the result is
    // {"name":"x","bytes":[171,171]}.
    std::string text = R"({"name":")" + std::string(name) + R"(","bytes":[)";
    const std::string element = std::to_string(value) + ",";
    // The 2 is for the closing "]}". Reserving once matters here: 20,971,520 elements of "171,"
    // come to 83,886,080 characters.
    text.reserve(text.size() + count * element.size() + 2);
    for (std::size_t i = 0; i < count; ++i) {
        text += element;
    }
    // JSON allows no comma after the last element. With a count of 0 the last character is the
    // opening bracket, which has to stay.
    if (count > 0) {
        text.pop_back();
    }
    return text + "]}";
}

// GoogleTest builds a new fixture object for each test, so no test sees the shell object of
// another.
class ExportCommands : public ::testing::Test {
  protected:
    // The created file's path, checked to lie in the export folder.
    fs::path created(const InvokeAnswer& answer) {
        // ASSERT_TRUE can't be used in a function that returns a value, so a refused answer is
        // recorded as a failure and an empty path is returned, which the caller's own checks then
        // fail on.
        EXPECT_TRUE(answer.ok) << answer.value.dump();
        if (!answer.ok) {
            return {};
        }
        const fs::path path = answer.value.get<std::string>();
        EXPECT_EQ(path.parent_path(), shell.export_dir());
        return path;
    }

    ShellUnderTest shell;
};

TEST_F(ExportCommands, WritesIntoTheExportFolderOfTheDownloadsFolder) {
    const auto text = created(shell.call("export_text", text_args("report.csv", "a,b\n1,2\n")));
    EXPECT_EQ(text, shell.export_dir() / "report.csv");
    EXPECT_EQ(read_file(text), "a,b\n1,2\n");

    // A zero byte would end a C string, and 0xFF and 0x80 are not valid UTF-8 here, so the bytes
    // survive only if nothing on the way treats them as text.
    const std::vector<std::uint8_t> bytes = {0x00, 0xFF, 0x10, 0x80};
    const auto binary = created(shell.call("export_binary", binary_args("image.bin", bytes)));
    EXPECT_EQ(binary, shell.export_dir() / "image.bin");
    // The length is given because the string would otherwise end at its first byte, the zero.
    EXPECT_EQ(read_file(binary), std::string("\x00\xFF\x10\x80", 4));

    // Empty payloads make empty files.
    EXPECT_EQ(fs::file_size(created(shell.call("export_text", text_args("empty.txt", "")))), 0U);
    EXPECT_EQ(fs::file_size(created(shell.call("export_binary", binary_args("empty.bin", {})))),
              0U);
    // Names that only Windows forbids pass the name rule.
    EXPECT_TRUE(fs::exists(created(shell.call("export_text", text_args("a<b>.txt", "x")))));
}

TEST_F(ExportCommands, TakenNamesGetACollisionNameAndNothingIsOverwritten) {
    ASSERT_TRUE(shell.call("export_text", text_args("report.csv", "first")).ok);
    const auto second = created(shell.call("export_text", text_args("report.csv", "second")));
    // Text exports put the clock's milliseconds since 1970 before the extension; present-day
    // values have 13 digits, hence one digit that isn't zero and at least 12 more.
    EXPECT_TRUE(
        std::regex_match(second.filename().string(), std::regex("report-[1-9][0-9]{12,}\\.csv")))
        << second;
    EXPECT_EQ(read_file(second), "second");

    // The name was taken by a text export, yet the binary export steps aside as well. Its suffix
    // is 16 hexadecimal digits instead of a time.
    const auto binary =
        created(shell.call("export_binary", binary_args("report.csv", {'t', 'h', 'i', 'r', 'd'})));
    EXPECT_TRUE(
        std::regex_match(binary.filename().string(), std::regex("report-[0-9a-f]{16}\\.csv")))
        << binary;
    EXPECT_EQ(read_file(shell.export_dir() / "report.csv"), "first");

    // Without an extension the collision name still gets the dot, so "notes" becomes
    // "notes-<milliseconds>." with nothing after it.
    ASSERT_TRUE(shell.call("export_text", text_args("notes", "1")).ok);
    const auto notes = created(shell.call("export_text", text_args("notes", "2")));
    EXPECT_TRUE(std::regex_match(notes.filename().string(), std::regex("notes-[0-9]+\\.")))
        << notes;
    ASSERT_TRUE(shell.call("export_binary", binary_args("blob", {1})).ok);
    const auto blob = created(shell.call("export_binary", binary_args("blob", {2})));
    EXPECT_TRUE(std::regex_match(blob.filename().string(), std::regex("blob-[0-9a-f]{16}\\.")))
        << blob;
}

// A clock that stands still, or was set back, meets taken collision names: the export goes on to
// the next millisecond's name, up to a bound, and only then answers that the name exists.
TEST_F(ExportCommands, TakenCollisionNamesAreSteppedOverUpToABound) {
    using std::chrono::milliseconds;
    // The time is passed in, so the suffix is known beforehand: a taken "a.txt" becomes
    // "a-1700000000123.txt".
    const auto at = std::chrono::system_clock::time_point(milliseconds(1700000000123));
    const auto& paths = shell.app().path();
    ASSERT_TRUE(write_text_export(paths, "a.txt", "1", at).has_value());
    const auto second = write_text_export(paths, "a.txt", "2", at);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(fs::path(*second).filename(), "a-1700000000123.txt");
    // Both "a.txt" and the name ending in 123 are taken now, so the same clock value leads on to
    // 124.
    const auto third = write_text_export(paths, "a.txt", "3", at);
    ASSERT_TRUE(third.has_value()) << third.error();
    EXPECT_EQ(fs::path(*third).filename(), "a-1700000000124.txt");
    // Set back by one millisecond: its own name is free.
    const auto earlier = write_text_export(paths, "a.txt", "4", at - milliseconds(1));
    ASSERT_TRUE(earlier.has_value()) << earlier.error();
    EXPECT_EQ(fs::path(*earlier).filename(), "a-1700000000122.txt");
    // A dangling link under a collision name counts as taken too.
    fs::create_symlink(shell.home() / "nowhere", shell.export_dir() / "a-1700000000125.txt");
    // The search starts at 123 again and passes 123, 124 and the link at 125 before it finds 126
    // free.
    const auto past_link = write_text_export(paths, "a.txt", "5", at);
    ASSERT_TRUE(past_link.has_value()) << past_link.error();
    EXPECT_EQ(fs::path(*past_link).filename(), "a-1700000000126.txt");
    EXPECT_EQ(read_file(*second), "2");
    EXPECT_EQ(read_file(shell.export_dir() / "a.txt"), "1");

    // Every name up to the bound taken: the answer is the system's text, and nothing is made.
    for (std::size_t i = 0; i < text_collision_names; ++i) {
        // The names start at 1000 because the export below runs with a clock of 1000 milliseconds;
        // they have to cover exactly the run of names it will try.
        const auto name = shell.export_dir() / ("b-" + std::to_string(1000 + i) + ".txt");
        std::ofstream(name) << "taken";
    }
    // The plain name must be taken as well, or the export would succeed with it and never try a
    // collision name.
    std::ofstream(shell.export_dir() / "b.txt") << "taken";
    // Counts every entry of the folder, so a leftover temporary file would show up as well as a
    // finished export.
    const auto count_files = [&] {
        return std::distance(fs::directory_iterator(shell.export_dir()), fs::directory_iterator());
    };
    const auto before = count_files();
    EXPECT_EQ(write_text_export(paths, "b.txt", "x",
                                std::chrono::system_clock::time_point(milliseconds(1000))),
              std::unexpected(std::string("File exists (os error 17)")));
    EXPECT_EQ(count_files(), before);
}

TEST_F(ExportCommands, AClockBefore1970FailsOnlyWhenACollisionNameIsNeeded) {
    // Five milliseconds before the epoch, a time that can't be written as a count of milliseconds
    // since 1970.
    const auto before_1970 = std::chrono::system_clock::time_point(std::chrono::milliseconds(-5));
    EXPECT_TRUE(write_text_export(shell.app().path(), "old.txt", "1", before_1970).has_value());
    EXPECT_EQ(write_text_export(shell.app().path(), "old.txt", "2", before_1970),
              std::unexpected(std::string("second time provided was later than self")));
}

TEST_F(ExportCommands, NamesOutsideTheRuleAreRefused) {
    // The names break the rule in different ways: empty, a leading dot, a slash, a colon, a
    // control character and a backslash.
    for (std::string_view bad : {"", ".env", "a/b", "c:d", "tab\tname", "back\\slash"}) {
        EXPECT_EQ(shell.call("export_text", text_args(bad, "x")), error("Invalid export filename."))
            << bad;
        EXPECT_EQ(shell.call("export_binary", binary_args(bad, {1})),
                  error("Invalid export filename."))
            << bad;
    }
    // The longest name allowed has 200 bytes; the next check adds one more.
    EXPECT_TRUE(shell.call("export_text", text_args(std::string(200, 'n'), "x")).ok);
    EXPECT_EQ(shell.call("export_text", text_args(std::string(201, 'n'), "x")),
              error("Invalid export filename."));
}

TEST_F(ExportCommands, TwentyMebibytesIsTheLimit) {
    // 20 * 1024 * 1024 bytes, the largest size that is still accepted.
    const std::string largest(20'971'520, 'x');
    const auto text = created(shell.call("export_text", text_args("large.txt", largest)));
    EXPECT_EQ(fs::file_size(text), largest.size());
    const auto binary = created(
        shell.call_with_text("export_binary", binary_payload("large.bin", 20'971'520, 0xAB)));
    EXPECT_EQ(fs::file_size(binary), 20'971'520U);

    // One byte more is refused before the name is looked at.
    EXPECT_EQ(shell.call("export_text", text_args(".bad", largest + "x")),
              error("Export exceeds the local sample limit."));
    // The name ".bad" alone would be answered with "Invalid export filename.", so getting the size
    // text shows which check comes first.
    EXPECT_EQ(shell.call_with_text("export_binary", binary_payload(".bad", 20'971'521, 0)),
              error("Original exceeds the local export limit."));
}

TEST_F(ExportCommands, AnExportNeverWritesThroughALink) {
    // No export has run yet, so the folder has to be made before a link can be placed in it.
    fs::create_directories(shell.export_dir());
    fs::create_symlink(shell.home() / "elsewhere.txt", shell.export_dir() / "dangling.txt");
    // A dangling link at the very name asked for ends in an error, whereas one at a collision name
    // is stepped over.
    EXPECT_EQ(shell.call("export_text", text_args("dangling.txt", "x")),
              error("File exists (os error 17)"));
    // Writing through the link would have created its target, so the target's absence is the
    // proof.
    EXPECT_FALSE(fs::exists(shell.home() / "elsewhere.txt"));

    // A link to an existing file counts as taken: the export gets its own new file.
    std::ofstream(shell.home() / "target.txt") << "untouched";
    fs::create_symlink(shell.home() / "target.txt", shell.export_dir() / "linked.txt");
    const auto other = created(shell.call("export_binary", binary_args("linked.txt", {'x'})));
    EXPECT_NE(other.filename(), "linked.txt");
    EXPECT_EQ(read_file(shell.home() / "target.txt"), "untouched");
}

TEST_F(ExportCommands, AnExportFolderThatCannotBeMadeGivesTheSystemsText) {
    // Only the parent is made, so that a regular file can take the place of the export folder
    // itself.
    fs::create_directories(shell.export_dir().parent_path());
    std::ofstream(shell.export_dir()) << "a file where the folder belongs";
    EXPECT_EQ(shell.call("export_text", text_args("a.txt", "x")),
              error("Not a directory (os error 20)"));
    EXPECT_EQ(shell.call("export_binary", binary_args("a.bin", {1})),
              error("Not a directory (os error 20)"));
}

// While alive, files of this process cannot grow past `bytes`, as on a full disk.
class FileSizeLimit {
  public:
    // The limit holds for the whole process, including a log that goes to a regular file, so keep
    // the object's scope short.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // By default SIGXFSZ ends the process. It is ignored before the limit drops, so that a
        // write past the limit fails with EFBIG instead.
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the
        // soft one again without privileges.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes back up before the old handler returns, so the low limit and the deadly
    // default are never in force together.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, old_handler_);
    }
    // A copy would restore the limit and the handler a second time, possibly while another object
    // still needs them changed.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    sighandler_t old_handler_;
};

TEST_F(ExportCommands, AFailedWriteDeletesThePartialFileOfBothExports) {
    // 64 KiB against a limit of 4096 bytes: the start of the content still fits, so the write
    // fails with part of the file already there.
    const std::string content(64 * 1024, 'x');
    const std::vector<std::uint8_t> bytes(64 * 1024, 0x01);
    const auto full_disk = error("File too large (os error 27)");
    {
        FileSizeLimit limit(4096);
        EXPECT_EQ(shell.call("export_text", text_args("partial.txt", content)), full_disk);
        EXPECT_EQ(shell.call("export_binary", binary_args("partial.bin", bytes)), full_disk);
    }
    // Checked after the limit is lifted; a partial file left here would also push the retry below
    // on to a collision name.
    EXPECT_FALSE(fs::exists(shell.export_dir() / "partial.txt"));
    EXPECT_FALSE(fs::exists(shell.export_dir() / "partial.bin"));
    // The retry gets the name that was asked for.
    EXPECT_EQ(created(shell.call("export_text", text_args("partial.txt", content))),
              shell.export_dir() / "partial.txt");
}

}  // namespace
}  // namespace yelt::exports
