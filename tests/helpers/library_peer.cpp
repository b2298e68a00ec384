// Second process for the template library tests: works on the library at argv[1] while the test
// process uses it too.
//   library_peer ROOT import-rename SOURCE COUNT RENAMES
//       imports SOURCE COUNT times (as "peer-<i>.pdf"), renaming each template RENAMES times to
//       "renamed-<i>-<n>"; prints each new id on a line.
//   library_peer ROOT prepare
//       runs prepareStorage() once and prints "prepared".
// Detection is replaced by a fixed "missing" so that the peer spends its time on the library.
#include "labels/engine/TemplateLibrary.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <exception>
#include <iostream>

namespace {

bool readCount(const char* text, int& value)
{
    const QString string = QString::fromUtf8(text);
    bool ok = false;
    value = string.toInt(&ok);
    return ok && value >= 0 && string == QString::number(value);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ROOT import-rename SOURCE COUNT RENAMES | ROOT prepare\n", argv[0]);
        return 2;
    }
    const QString root = QString::fromUtf8(argv[1]);
    const std::string command = argv[2];
    TemplateLibrary::Services services = TemplateLibrary::Services::standard();
    services.detect = [](const QString&, const LabelArtwork::FileRevision&) { return LabelArtwork::Detection::missing(); };
    TemplateLibrary library(root, services);
    try {
        if (command == "prepare" && argc == 3) {
            library.prepareStorage();
            std::cout << "prepared" << std::endl;
            return 0;
        }
        int count = 0;
        int renames = 0;
        if (command == "import-rename" && argc == 6 && readCount(argv[4], count) && readCount(argv[5], renames)) {
            const QString source = QString::fromUtf8(argv[3]);
            for (int i = 0; i < count; ++i) {
                TemplateRecord record = library.importTemplate(source, QStringLiteral("/peer/peer-%1.pdf").arg(i));
                std::cout << record.idText().toStdString() << std::endl;
                for (int n = 0; n < renames; ++n)
                    record = library.rename(record, QStringLiteral("renamed-%1-%2").arg(i).arg(n));
            }
            return 0;
        }
    } catch (const UserError& error) {
        std::fprintf(stderr, "%s\n", error.message().toUtf8().constData());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "bad arguments\n");
    return 2;
}
