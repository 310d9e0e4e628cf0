// The text front-end's proxy questions, asked before an update download.
#include <QString>

#include "frontends/textinstallation.h"

namespace {

// A proxy port as typed: wholly decimal, 1 to 65535.
bool IsProxyPort(const QString& line) {
    // At most five digits pass, so the value stays at or below 99999 and the int cannot overflow.
    // "00080" gives 80, while "000080" is refused for its length.
    if (line.isEmpty() || line.size() > 5) return false;
    int value = 0;
    for (QChar c : line) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        value = value * 10 + (c.unicode() - '0');
    }
    return value >= 1 && value <= 65535;
}

}  // namespace

// A refusal leaves the stored settings alone. After a yes, the kept URL and port are shown in
// parentheses beside their prompts, and an empty answer to either one means nothing is written.
void TextInstallation::ApplyProxyOptions() {
    if (AskYesNo([&] { ShowStatus("SID_USE_PROXY_SETTINGS", 1); }) == 0) return;
    ShowStatus("SID_ENTER_PROXY_URL", 1);
    Write(QStringLiteral(" "));
    CCString keptUrl;
    CCString keptPort;
    const bool kept = ReadProxySettings(keptUrl, keptPort);
    if (kept) {
        Write(QStringLiteral("("));
        WriteBytes(keptUrl.GetString());
        Write(QStringLiteral(") "));
    }
    QString url;
    ReadLine(url);

    QString port;
    // Only the port is asked again: "70000" or "80a" repeats this prompt while the URL already
    // typed stands.
    for (;;) {
        ShowStatus("SID_ENTER_PROXY_PORT", 1);
        Write(QStringLiteral(" "));
        if (kept) {
            Write(QStringLiteral("("));
            WriteBytes(keptPort.GetString());
            Write(QStringLiteral(") "));
        }
        ReadLine(port);
        if (port.isEmpty() || IsProxyPort(port)) break;
    }
    // Only a complete pair replaces the kept one.
    if (!url.isEmpty() && !port.isEmpty()) {
        WriteProxySettings(url.toLocal8Bit().constData(), port.toLatin1().constData());
    }
}
