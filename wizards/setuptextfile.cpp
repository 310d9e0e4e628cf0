#include "wizards/setuptextfile.h"

#include <QPlainTextEdit>
#include <QStringDecoder>

void InsertTextFile(FILE* file, QPlainTextEdit* edit) {
    // The decoder keeps the bytes of an unfinished character for the next
    // piece; decoded piece by piece alone, a long line could show a
    // replacement character where a piece ends.
    QStringDecoder decoder(QStringDecoder::Utf8);
    char piece[2048];
    while (fgets(piece, sizeof piece, file) != nullptr) {
        edit->insertPlainText(decoder.decode(QByteArrayView(piece)));
    }
}
