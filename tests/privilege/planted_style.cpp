// A style plugin such as anyone may plant: loaded by a desktop program run
// with QT_PLUGIN_PATH naming its folder and QT_STYLE_OVERRIDE=ovgplanted, it
// appends "<program> <CapEff line>" to the file named by OVG_PLANTED_OUT,
// showing which capabilities code chosen by the environment runs with.
#include <QCommonStyle>
#include <QCoreApplication>
#include <QFile>
#include <QStylePlugin>

class PlantedStyle : public QStylePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "planted_style.json")
public:
    QStyle* create(const QString& key) override {
        if (key.compare("ovgplanted", Qt::CaseInsensitive) != 0) return nullptr;
        QFile status("/proc/self/status");
        QByteArray capEff = "CapEff: (unread)";
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("CapEff:")) capEff = line.simplified();
        QFile out(qEnvironmentVariable("OVG_PLANTED_OUT"));
        if (out.open(QIODevice::WriteOnly | QIODevice::Append))
            out.write(QCoreApplication::applicationName().toUtf8() + " " + capEff + "\n");
        return new QCommonStyle;
    }
};

#include "planted_style.moc"
