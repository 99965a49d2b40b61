// The Open hex button and the loader that fills the firmware image from a file.
#include "window/vantrel.h"

#include "firmware/intelhex.h"
#include "ui_vantrel.h"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

#include <cstring>

void Vantrel::on_pushButtonFile_clicked()
{
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(tr("Intel Hex (*.hex)"));
    dialog.setViewMode(QFileDialog::Detail);
    QString path;
    if (dialog.exec() && !dialog.selectedFiles().isEmpty())
        path = dialog.selectedFiles().constFirst();
    if (path.isEmpty())
        return;
    hexPath = path;
    loadHexFile(path);
}

int Vantrel::loadHexFile(const QString &path, LoadFailure failure)
{
    writeLine(QStringLiteral("Opening filestream: ") + path);

    // On any failure image, imageSize, hexLoaded and the buttons stay as the last good load
    // left them: nothing is written before the whole file has been accepted.
    auto fail = [&](const QString &line, const QString &boxText) {
        writeLine(line);
        if (failure == LoadFailure::Box)
            QMessageBox::information(this, QStringLiteral("Error"), boxText, QMessageBox::Ok,
                                     QMessageBox::NoButton);
        return -1;
    };

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return fail(
            QStringLiteral("ERROR: Unable to open hex file %1: %2").arg(path, file.errorString()),
            tr("Unable to open hex file"));
    }
    // A HEX file for a 64 KiB image is about 180 KB; anything far larger is not one.
    constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;
    if (file.size() > kMaxFileSize) {
        return fail(QStringLiteral("ERROR: %1 is too large to be a hex file").arg(path),
                    tr("Unable to parse hex file:\n%1 is too large to be a hex file").arg(path));
    }
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return fail(
            QStringLiteral("ERROR: Unable to read hex file %1: %2").arg(path, file.errorString()),
            tr("Unable to open hex file"));
    }
    file.close();

    const firmware::HexResult result =
        firmware::parseIntelHex(std::string_view(text.constData(), std::size_t(text.size())));
    if (const auto *error = std::get_if<firmware::HexError>(&result)) {
        const QString reason = QString::fromStdString(error->message());
        return fail(QStringLiteral("ERROR: %1: %2").arg(path, reason),
                    tr("Unable to parse hex file:\n%1").arg(reason));
    }

    const auto &bytes = std::get<firmware::HexImage>(result).bytes;
    std::memcpy(image, bytes.data(), bytes.size());
    imageSize = static_cast<std::uint16_t>(bytes.size());

    writeLine(QStringLiteral("Successfully parsed ") + path);
    writeLine(QStringLiteral("Firmware image is: ") + QString::number(imageSize) +
              QStringLiteral(" bytes | ") + QString::number(firmware::usagePercent(imageSize)) +
              QStringLiteral("% usage"));
    hexLoaded = true;
    ui->pushButtonProg->setEnabled(true);
    ui->pushButtonFreeRun->setEnabled(true);
    return 0;
}
