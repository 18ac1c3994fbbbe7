#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTextCodec>

#include <clocale>
#include <cstdlib>

// Tests run under the locale the program sets; where en_US.utf8 is not
// installed they fall back to C.UTF-8.
int main(int argc, char** argv) {
    setenv("LANG", "en_US.utf8", 1);
    if (std::setlocale(LC_ALL, "en_US.utf8") == nullptr) {
        setenv("LANG", "C.UTF-8", 1);
        std::setlocale(LC_ALL, "C.UTF-8");
    }
    QCoreApplication app(argc, argv);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
