#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmark"));
    QApplication::setOrganizationName(QStringLiteral("Veltrane"));

    // Placeholder window until the shell is built.
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quillmark"));
    window.resize(1100, 700);
    window.show();
    return app.exec();
}
