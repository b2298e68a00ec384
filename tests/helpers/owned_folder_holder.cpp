// Second process for the owned-folder tests: creates an owned folder in the base folder given as
// argv[1] with the prefix argv[2], prints the folder's path on one line, then keeps the folder
// (and its lock) until its standard input closes.
#include "pdfservices/TemporaryPDFFile.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BASE PREFIX\n", argv[0]);
        return 2;
    }
    try {
        TemporaryPDFFile file(QStringLiteral("0.pdf"), QString::fromUtf8(argv[1]), QString::fromUtf8(argv[2]));
        std::cout << file.directory().toStdString() << std::endl;
        std::string ignored;
        while (std::getline(std::cin, ignored)) {
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
