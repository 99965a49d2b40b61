// SPDX-License-Identifier: MIT
// The Open hex button, the loader that fills the firmware image from a file, and the reload
// before each automatic upload.
#include "window/vantrel.h"

#include "firmware/filepath.h"
#include "firmware/hexfile.h"
#include "ui_vantrel.h"
#include "worker/messages.h"

#include <QFileDialog>
#include <QMessageBox>

#include <cstring>

namespace {
// A box that says what went wrong, with the file and the reason under it.
QMessageBox *loadFailureBox(QWidget *parent, const firmware::HexFileError &error,
                            const QString &path)
{
    const QString what = error.kind == firmware::HexFileError::Kind::Unreadable
                             ? Vantrel::tr("Unable to open hex file")
                             : Vantrel::tr("Unable to parse hex file");
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Error"), what,
                                QMessageBox::Ok, parent);
    box->setDefaultButton(QMessageBox::NoButton);
    box->setInformativeText(firmware::shownPath(path) + QLatin1Char('\n') + error.reason);
    return box;
}
} // namespace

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
    loadHexFile(path);
}

void Vantrel::openFile(const QString &path)
{
    if (started)
        loadHexFile(path);
    else
        pendingFile = path;
}

int Vantrel::loadHexFile(const QString &path)
{
    writeLine(firmware::openingLine(path));

    // On any failure image, imageSize, hexLoaded, the buttons and the file that both buttons act
    // on stay as the last good load left them: nothing is written before the whole file has been
    // accepted.
    const firmware::HexFileResult result = firmware::readHexFile(path);
    if (const auto *error = std::get_if<firmware::HexFileError>(&result)) {
        writeLine(error->line);
        QScopedPointer<QMessageBox> box(loadFailureBox(this, *error, path));
        box->exec();
        return -1;
    }
    commitImage(path, std::get<firmware::LoadedHexFile>(result).image);
    return 0;
}

void Vantrel::commitImage(const QString &path, const QByteArray &bytes)
{
    std::memcpy(image, bytes.constData(), std::size_t(bytes.size()));
    imageSize = static_cast<std::uint16_t>(bytes.size());
    hexPath = path;
    for (const QString &line : firmware::loadedLines(path, imageSize))
        writeLine(line);
    hexLoaded = true;
    ui->pushButtonFreeRun->setEnabled(true);
    refreshStatus();
}

void Vantrel::runAutomaticUpload()
{
    if (device->uploadRunning()) {
        // The device thread runs one thing after another, so a ready report that arrives while
        // an automatic upload is under way was probed before it began: nothing to tell. Beside
        // a manual upload, Auto Upload says once that it waits.
        if (device->runningKind() == UploadKind::Manual && !busyNoticeShown)
            writeLine(messages::alreadyRunning());
        busyNoticeShown = true;
        return;
    }
    // Auto Upload exists to send what the file holds now: a file that cannot be read is not
    // replaced by the image of an earlier load. It is read before anything is written, so that
    // a file that keeps failing the same way (a build writing it in two steps) is retried
    // without a word at every report, and a fixed one goes out at the next.
    const firmware::HexFileResult result = firmware::readHexFile(hexPath);
    if (const auto *error = std::get_if<firmware::HexFileError>(&result)) {
        if (error->line == reloadFailure)
            return;
        reloadFailure = error->line;
        writeLine(firmware::openingLine(hexPath));
        writeLine(error->line);
        // Not modal: the device watch and Auto Upload go on while the box is open. One box,
        // kept up to date, however often the reason changes.
        if (reloadBox)
            reloadBox->close();
        reloadBox = loadFailureBox(this, *error, hexPath);
        reloadBox->setAttribute(Qt::WA_DeleteOnClose);
        reloadBox->setWindowModality(Qt::NonModal);
        reloadBox->show();
        return;
    }
    reloadFailure.clear();
    // The problem it told of has gone; the console keeps the record.
    if (reloadBox)
        reloadBox->close();
    writeLine(QStringLiteral("Auto flashing..."));
    writeLine(firmware::openingLine(hexPath));
    commitImage(hexPath, std::get<firmware::LoadedHexFile>(result).image);
    startUpload(UploadKind::Automatic);
}
