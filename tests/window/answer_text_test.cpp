#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "common/utf8.hpp"
#include "support/headless_app.hpp"
#include "support/temp_dir.hpp"
#include "window/bridge/invoke.hpp"

namespace yelt::window {
namespace {

namespace fs = std::filesystem;

// "Résumé" as a Latin-1 system hands it over: é is the single byte E9, which is no UTF-8.
const std::string latin1_name = "R\xE9sum\xE9";
const std::string repaired_name = "R\xEF\xBF\xBDsum\xEF\xBF\xBD";

// Every text in an answer reaches the page as UTF-8, member names included, and the page reads
// back what was meant, with U+FFFD where a byte was not UTF-8.
TEST(AnswerText, WritesEveryTextAsUtf8) {
    const InvokeAnswer answer{false, Json{{"path", "/home/" + latin1_name}, {latin1_name, 1}}};
    const std::string text = answer_text(answer);
    EXPECT_TRUE(is_valid_utf8(text));
    const auto read = read_answer_text(text);
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_EQ(*read,
              (InvokeAnswer{false, Json{{"path", "/home/" + repaired_name}, {repaired_name, 1}}}));
    // Well-formed text is written as it is.
    const InvokeAnswer plain{true, Json("/home/m\xC3\xA9lanie/Yelt exports/a.txt")};
    EXPECT_EQ(read_answer_text(answer_text(plain)), plain);
}

// A call counts as answered only once its answer has been handed on, and a deliverer that
// fails has the call answered with an error: the page's call always settles, once.
TEST(InvokeResponderTest, AnswersWithAnErrorWhenTheAnswerCannotBeHandedOn) {
    std::vector<std::optional<InvokeAnswer>> sent;
    bool answered_while_writing = true;
    int attempts = 0;
    auto responder = std::make_unique<InvokeResponder>(nullptr);
    *responder = InvokeResponder([&](std::optional<InvokeAnswer> answer) {
        answered_while_writing = responder->answered();
        if (++attempts == 1) {
            throw std::runtime_error("the writer failed");
        }
        sent.push_back(std::move(answer));
    });
    responder->resolve(Json("first"));
    EXPECT_FALSE(answered_while_writing);
    EXPECT_TRUE(responder->answered());
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0], (InvokeAnswer{false, Json(std::string(answer_not_written))}));
    responder->resolve(Json("second"));
    responder.reset();
    EXPECT_EQ(sent.size(), 1U);

    // A dropped call stays without an answer even when its deliverer fails.
    std::vector<std::optional<InvokeAnswer>> dropped;
    InvokeResponder discarded([&](std::optional<InvokeAnswer> answer) {
        if (!answer) {
            throw std::runtime_error("the writer failed");
        }
        dropped.push_back(std::move(answer));
    });
    discarded.discard();
    EXPECT_TRUE(discarded.answered());
    EXPECT_TRUE(dropped.empty());
}

// The whole program on the headless backend, whose answers go through the same writer as the
// real bridge's.
class AnswersFromTheSystem : public ::testing::Test {
  protected:
    // Names the downloads folder in user-dirs.dirs, byte for byte.
    void set_downloads(const std::string& path_bytes) {
        std::ofstream(app.home().config_home() / "user-dirs.dirs", std::ios::binary)
            << "XDG_DOWNLOAD_DIR=\"" << path_bytes << "\"\n";
    }
    std::optional<InvokeAnswer> export_text(const std::string& name) {
        return app.invoke("export_text", Json{{"name", name}, {"content", "a,b\n"}});
    }

    test_support::HeadlessApp app;
};

TEST_F(AnswersFromTheSystem, AnExportIntoALatin1FolderIsAnsweredOnce) {
    ASSERT_TRUE(app.started());
    const std::string downloads = app.home().home().string() +
                                  "/T\xE9l\xE9"
                                  "chargements";
    set_downloads(downloads);
    const auto answer = export_text("report.csv");
    ASSERT_TRUE(answer.has_value()) << "the call was never answered";
    ASSERT_TRUE(answer->ok) << answer->value.dump(-1, ' ', true);
    const fs::path folder = fs::path(downloads) / "Yelt exports";
    EXPECT_EQ(answer->value, Json(repair_utf8((folder / "report.csv").string())));
    std::vector<fs::path> written;
    for (const auto& entry : fs::directory_iterator(folder)) {
        written.push_back(entry.path().filename());
    }
    EXPECT_EQ(written, std::vector<fs::path>{"report.csv"});
}

// The system's error texts in a Latin-1 locale (made here with localedef, as a member's
// LANG=pt_BR.ISO-8859-1 would have it: "N\xE3o \xE9 um diret\xF3rio"), through the same command.
TEST_F(AnswersFromTheSystem, AnErrorTextOfALatin1LocaleIsAnswered) {
    ASSERT_TRUE(app.started());
    test_support::TempDir locales;
    const std::string locale = "pt_BR.ISO-8859-1";
    const std::string make = "localedef -i pt_BR -f ISO-8859-1 '" +
                             (locales.path() / locale).string() + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0 || !fs::exists(locales.path() / locale)) {
        GTEST_SKIP() << "localedef could not make " << locale;
    }
    setenv("LOCPATH", locales.path().c_str(), 1);
    unsetenv("LANGUAGE");
    struct Restore {
        ~Restore() {
            std::setlocale(LC_ALL, "C");
            unsetenv("LOCPATH");
        }
    } restore;
    ASSERT_NE(std::setlocale(LC_CTYPE, locale.c_str()), nullptr);
    ASSERT_NE(std::setlocale(LC_MESSAGES, locale.c_str()), nullptr);
    // The downloads "folder" is a file, so the export folder cannot be made inside it.
    const fs::path downloads = app.home().home() / "not-a-folder";
    std::ofstream(downloads) << "a file";
    set_downloads(downloads.string());
    if (is_valid_utf8(std::system_category().message(ENOTDIR))) {
        GTEST_SKIP() << "no Portuguese texts of the C library here";
    }
    const auto answer = export_text("report.csv");
    ASSERT_TRUE(answer.has_value()) << "the call was never answered";
    ASSERT_FALSE(answer->ok);
    ASSERT_TRUE(answer->value.is_string());
    const std::string text = answer->value.get<std::string>();
    EXPECT_TRUE(is_valid_utf8(text));
    // The system's own message for the code the text names, repaired.
    const auto code_at = text.rfind(" (os error ");
    ASSERT_NE(code_at, std::string::npos) << text;
    const int code = std::atoi(text.c_str() + code_at + 11);
    const std::string message = std::system_category().message(code);
    EXPECT_FALSE(is_valid_utf8(message)) << "an error text without accents: " << message;
    EXPECT_EQ(text.substr(0, code_at), repair_utf8(message));
}

}  // namespace
}  // namespace yelt::window
