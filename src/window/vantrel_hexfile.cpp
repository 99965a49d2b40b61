// SPDX-License-Identifier: MIT
// The Open hex button and the loader that fills the firmware image from a file (Intel HEX, ELF
// or raw binary).
#include "window/vantrel.h"

#include "firmware/filepath.h"
#include "firmware/firmwarefile.h"
#include "firmware/firmwareformat.h"
#include "ui_vantrel.h"
#include "words/messages.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include <cstdint>

namespace {
// A box that says what went wrong, with the file and the reason under it.
QMessageBox *loadFailureBox(QWidget *parent, const firmware::FirmwareFileError &error,
                            const QString &path)
{
    // A file not read is named by its extension: only Intel HEX says so, as it always has.
    const bool unreadable = error.kind == firmware::FirmwareFileError::Kind::Unreadable;
    const firmware::Format format =
        !unreadable ? error.format
        : firmware::nameHint(QFileInfo(path).fileName().toStdString()) == firmware::NameHint::Hex
            ? firmware::Format::Hex
            : firmware::Format::Auto;
    const QString what = messages::loadFailureTitle(format, unreadable);
    auto *box = new QMessageBox(QMessageBox::Critical, messages::errorBoxTitle(), what,
                                QMessageBox::Ok, parent);
    box->setDefaultButton(QMessageBox::NoButton);
    box->setInformativeText(firmware::shownPath(path) + QLatin1Char('\n') + error.reason);
    return box;
}
} // namespace

void Vantrel::on_pushButtonFile_clicked()
{
    QFileDialog dialog(this);
    // A name typed that does not exist is refused by the dialog itself, which stays open.
    dialog.setFileMode(QFileDialog::ExistingFile);
    // The next build is usually beside the last one.
    if (hexLoaded())
        dialog.setDirectory(QFileInfo(session.file).absolutePath());
    // Intel HEX first, as always; the second filter shows what else toolchains write. A .bin
    // file is read as a raw image from address 0.
    const auto filter = [](const char *name, firmware::Format format) {
        return QStringLiteral("%1 (%2)").arg(
            QLatin1String(name), QString::fromStdString(firmware::namePatterns(format)));
    };
    dialog.setNameFilters(
        {filter(firmware::formatName(firmware::Format::Hex), firmware::Format::Hex),
         filter("Firmware", firmware::Format::Auto)});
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

    // On any failure the image, the buttons and the file that both buttons act on stay as the last
    // good load left them: nothing is written before the whole file has been accepted.
    const firmware::FirmwareFileResult result =
        firmware::readFirmwareFile(firmware::NativePath::fromPath(path));
    if (const auto *error = std::get_if<firmware::FirmwareFileError>(&result)) {
        writeLine({error->line, messages::Line::Level::Error});
        showLoadFailure();
        QScopedPointer<QMessageBox> box(loadFailureBox(this, *error, path));
        box->exec();
        return -1;
    }
    const auto &loaded = std::get<firmware::LoadedFirmware>(result);
    commitImage(path, loaded.image, loaded.format, loaded.notes, Commit::Loaded);
    return 0;
}

void Vantrel::commitImage(const QString &path, const QByteArray &bytes, firmware::Format format,
                          const QStringList &notes, Commit how)
{
    image = bytes;
    for (const QString &line :
         firmware::loadedLines(path, std::uint16_t(image.size()), format, notes))
        writeLine(line);
    // Before Auto Upload follows it: a ready board may be sent it at once.
    if (how == Commit::Sending)
        session::sending(session, path, int(image.size()));
    else
        session::loaded(session, path, int(image.size()));
    // Auto Upload follows the file both buttons act on.
    const firmware::NativePath native = firmware::NativePath::fromPath(path);
    if (autoUpload() && follower->path() != native)
        follower->follow(native);
    refreshStatus();
}

void Vantrel::showFileFailure(const firmware::FirmwareFileError &error, const QString &path)
{
    writeLine(firmware::openingLine(path));
    writeLine({error.line, messages::Line::Level::Error});
    if (reloadBox)
        reloadBox->close();
    reloadBox = loadFailureBox(this, error, path);
    reloadBox->setAttribute(Qt::WA_DeleteOnClose);
    reloadBox->setWindowModality(Qt::NonModal);
    reloadBox->show();
    showLoadFailure();
}
