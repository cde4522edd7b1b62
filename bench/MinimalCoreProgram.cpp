// The floor of a codesign call's start: a program that links Qt Core, as
// the signing tools do, makes its application object and ends.
#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return 0;
}
