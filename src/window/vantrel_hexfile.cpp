// The Open hex button and the loader that fills the firmware image from a file.
#include "window/vantrel.h"

#include "firmware/hexfile.h"
#include "ui_vantrel.h"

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
    writeLine(firmware::openingLine(path));

    // On any failure image, imageSize, hexLoaded and the buttons stay as the last good load
    // left them: nothing is written before the whole file has been accepted.
    const firmware::HexFileResult result = firmware::readHexFile(path);
    if (const auto *error = std::get_if<firmware::HexFileError>(&result)) {
        writeLine(error->line);
        if (failure == LoadFailure::Box) {
            const QString text = error->kind == firmware::HexFileError::Kind::Unreadable
                                     ? tr("Unable to open hex file")
                                     : tr("Unable to parse hex file:\n%1").arg(error->reason);
            QMessageBox::information(this, QStringLiteral("Error"), text, QMessageBox::Ok,
                                     QMessageBox::NoButton);
        }
        return -1;
    }

    const QByteArray &bytes = std::get<firmware::LoadedHexFile>(result).image;
    std::memcpy(image, bytes.constData(), std::size_t(bytes.size()));
    imageSize = static_cast<std::uint16_t>(bytes.size());

    for (const QString &line : firmware::loadedLines(path, imageSize))
        writeLine(line);
    hexLoaded = true;
    ui->pushButtonProg->setEnabled(true);
    ui->pushButtonFreeRun->setEnabled(true);
    return 0;
}
