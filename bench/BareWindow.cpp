// The floor of the side-by-side benchmark: a bare Qt window with one label, styled like Velkora's
// (Fusion), that does nothing at all.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QStyleFactory>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Velkora.")));
    window.resize(560, 840);
    window.show();
    return application.exec();
}
