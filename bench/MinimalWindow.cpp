// The peer of the first-window benchmark: the least a Qt widgets program
// does to show a window (an application object, one widget with a label).
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("A minimal Qt widgets window")));
    window.resize(480, 360);
    window.show();
    return app.exec();
}
