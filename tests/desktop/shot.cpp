// Saves the whole X screen: the desktop tests' picture of a failure as PNG,
// or as PPM (a name ending in .ppm) for a test that reads its pixels.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2)
        return 2;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 1;
    const QString path = QString::fromLocal8Bit(argv[1]);
    return screen->grabWindow(0).save(path, path.endsWith(QLatin1String(".ppm")) ? "PPM" : "PNG") ? 0 : 1;
}
