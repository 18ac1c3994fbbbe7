// A QCoreApplication and nothing else, linked with the same libraries as
// orq: the reference for the idle service's resident memory. Says "ready"
// once its event loop is about to run, and idles there until it is killed.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTimer::singleShot(0, []() {
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
    });
    return QCoreApplication::exec();
}
