// Second process for the publishing tests: starts publishing a one-page PDF to argv[1], writes a
// partial file into the hidden working folder, prints that file's path on one line and then waits
// until its standard input closes (tests kill it there, as a crash would).
#include "pdfservices/FilePublisher.h"

#include <QFile>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DESTINATION\n", argv[0]);
        return 2;
    }
    try {
        FilePublisher::publishPDF(QString::fromUtf8(argv[1]), 1, [](const QString& temporary) {
            QFile file(temporary);
            if (!file.open(QIODevice::WriteOnly) || file.write("%PDF-1.4\n% partial") < 0)
                throw std::runtime_error("cannot write");
            file.close();
            std::cout << temporary.toStdString() << std::endl;
            std::string ignored;
            while (std::getline(std::cin, ignored)) {
            }
            throw std::runtime_error("stopped");
        });
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
