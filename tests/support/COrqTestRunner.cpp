#include "COrqTestRunner.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTextCodec>

#include <clocale>
#include <cstdlib>

namespace {

class SetupFailure : public ::testing::Environment {
public:
    explicit SetupFailure(std::string why) : m_why(std::move(why)) {}
    void SetUp() override { FAIL() << m_why; }

private:
    std::string m_why;
};

}  // namespace

// Tests run under the locale the program sets; where en_US.utf8 is not
// installed they fall back to C.UTF-8.
int runOrqTests(int argc, char** argv, const std::string& setupFailure) {
    setenv("LANG", "en_US.utf8", 1);
    if (std::setlocale(LC_ALL, "en_US.utf8") == nullptr) {
        setenv("LANG", "C.UTF-8", 1);
        std::setlocale(LC_ALL, "C.UTF-8");
    }
    QCoreApplication app(argc, argv);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    ::testing::InitGoogleTest(&argc, argv);
    if (!setupFailure.empty()) {
        ::testing::AddGlobalTestEnvironment(new SetupFailure(setupFailure));
    }
    return RUN_ALL_TESTS();
}
