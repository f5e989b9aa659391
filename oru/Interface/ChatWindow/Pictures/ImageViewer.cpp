/*
 * Keeps the pictures, the position and the optional comparison card of one sheet, and turns Save
 * and Share into files. New inputs go through readMessage() and configure(), edits of the same
 * message through setPictures(), and moves through step(); these refresh the decoded image first
 * and emit changed() last. save() and share() each start a coroutine that takes its bytes from
 * chooseOutput() and then asks the view for a dialog or a menu by signal. The view must answer a
 * save request with savePanelClosed(), because Save stays blocked until then.
 */
#include "oru/Interface/ChatWindow/Pictures/ImageViewer.h"

#include "oru/Chat/Message.h"
#include "oru/Chat/PictureUtilities.h"
#include "oru/Interface/ChatWindow/Pictures/CaptionBand.h"
#include "oru/Interface/ChatWindow/Pictures/ComparisonImage.h"
#include "oru/Interface/ChatWindow/Pictures/PictureDesk.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"

#include <QStandardPaths>

#include <algorithm>

namespace {
// This is part of the cache key as well as the size limit. It bounds only the image on screen;
// Save and Share work from the undecoded bytes in m_pictures.
constexpr int kViewerPixels = 4096;
const char *const kPictureStem = "Oru picture";
const char *const kComparisonStem = "Oru comparison";
} // namespace

std::optional<QImage> viewerImage(const QUuid &messageID, int position, const QByteArray &data)
{
    return cachedPictureImage(messageID, position, kViewerPixels, data);
}

QStringList pictureNameFilters(const QByteArray &data)
{
    // The type comes from the bytes rather than from a name, and a result other than the three
    // below gets the PNG filter.
    const QString extension = PhotoIntake::fileExtension(data);
    if (extension == QLatin1String("jpg"))
        return {QStringLiteral("JPEG picture (*.jpg *.jpeg)")};
    if (extension == QLatin1String("gif"))
        return {QStringLiteral("GIF picture (*.gif)")};
    if (extension == QLatin1String("webp"))
        return {QStringLiteral("WebP picture (*.webp)")};
    return {QStringLiteral("PNG picture (*.png)")};
}

// The clock and the renderer are callables so that they can be replaced. Each flow copies the
// renderer when it starts, so a replacement affects later requests only.
ImageViewer::ImageViewer(QObject *parent)
    : QObject(parent), m_now([] { return QDateTime::currentDateTime(); }), m_render(renderComparisonImage)
{
}

// The object can go away without the view calling closed(), and the flows hold m_life on their
// own, so their work has to be cancelled here too.
ImageViewer::~ImageViewer()
{
    closed();
}

void ImageViewer::configure(QList<QByteArray> pictures, const QUuid &messageID, bool attached,
                               std::optional<ComparisonCard> card, int startIndex)
{
    m_pictures = std::move(pictures);
    m_messageID = messageID;
    m_attached = attached;
    m_card = std::move(card);
    // With 3 pictures a start index of 7 becomes 2 and -1 becomes 0. An empty list is handled
    // apart because std::clamp needs an upper bound that is not below the lower one.
    m_index = count() == 0 ? 0 : std::clamp(startIndex, 0, count() - 1);
    refreshImage();
    emit changed();
}

void ImageViewer::setPictures(QList<QByteArray> pictures, std::optional<ComparisonCard> card)
{
    const bool countChanged = pictures.size() != m_pictures.size();
    m_pictures = std::move(pictures);
    m_card = std::move(card);
    // The position survives an edit where it can: at index 4 of 5, a list cut to 3 pictures gives
    // min(4, 2) = 2. With an unchanged count the index is still valid and stays.
    if (countChanged)
        m_index = (m_index < 1 || count() == 0) ? 0 : std::min(m_index, count() - 1);
    refreshImage();
    emit changed();
}

void ImageViewer::setMessage(Message *message)
{
    if (m_message == message)
        return;
    // Without this the previous message would go on triggering rereads, and a message that is set
    // again later would be connected twice.
    if (m_message)
        disconnect(m_message, nullptr, this, nullptr);
    m_message = message;
    if (m_message) {
        // Edits go to setPictures() and not to readMessage(), which would throw the person back to
        // the start index.
        const auto reread = [this] {
            setPictures(m_message->imagePayloads(),
                        comparisonCardFor(*m_message));
        };
        connect(m_message, &Message::imagesChanged, this, reread);
        connect(m_message, &Message::imageDataChanged, this, reread);
        connect(m_message, &Message::contentChanged, this, reread);
        connect(m_message, &Message::statusRawChanged, this, reread);
    }
    // The message and the start index may be set in either order, since each setter reloads with
    // both current values.
    readMessage();
    emit inputsChanged();
}

void ImageViewer::setStartIndex(int index)
{
    if (m_startIndex == index)
        return;
    m_startIndex = index;
    readMessage();
    emit inputsChanged();
}

void ImageViewer::readMessage()
{
    // A message that has been destroyed also ends up here, because the QPointer is then null.
    if (!m_message) {
        configure({}, QUuid(), false, std::nullopt, 0);
        return;
    }
    configure(m_message->imagePayloads(), m_message->id(), m_message->role() == QLatin1String(Message::kRoleUser),
              comparisonCardFor(*m_message), m_startIndex);
}

// Replaces the decoded image for the current index and leaves it null when there is no picture or
// it cannot be decoded. Callers must emit changed() afterwards. The old image is deleted later,
// not at once, because the view may still be bound to it until that signal arrives.
void ImageViewer::refreshImage()
{
    PictureImage *previous = m_currentImage;
    m_currentImage = nullptr;
    if (m_index >= 0 && m_index < count()) {
        if (auto image = viewerImage(m_messageID, m_index, m_pictures.at(m_index)))
            m_currentImage = new PictureImage(std::move(*image), this);
    }
    if (previous)
        previous->deleteLater();
}

QUrl ImageViewer::saveFolder() const
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    return QUrl::fromLocalFile(folder);
}

QString ImageViewer::counterText() const
{
    return PhotoIntake::attachmentName(m_index, count(), m_attached);
}

std::optional<QByteArray> ImageViewer::currentPicture() const
{
    if (!m_currentImage || m_index < 0 || m_index >= count())
        return std::nullopt;
    return m_pictures.at(m_index);
}

QString ImageViewer::pictureLabel() const
{
    if (m_card) {
        // A card that has no label for this position falls through to the counter text.
        if (auto label = m_card->panelLabel(m_index))
            return *label;
    }
    return counterText();
}

QString ImageViewer::bandText() const
{
    return m_card ? m_card->bandText(m_index).value_or(QString()) : QString();
}

QString ImageViewer::saveTitle() const
{
    return m_card ? QStringLiteral("Save comparison…") : QStringLiteral("Save…");
}

QString ImageViewer::saveLabel() const
{
    return m_card ? QStringLiteral("Save comparison") : QStringLiteral("Save");
}

QString ImageViewer::shareTitle() const
{
    return m_card ? QStringLiteral("Share comparison") : QStringLiteral("Share");
}

bool ImageViewer::canSave() const
{
    // A card is enough even when the picture shown cannot be decoded, since the comparison is
    // composed from all the pictures. Unlike canShare(), this also stays false while a save dialog
    // is open.
    return !m_savePending && !m_composing && (m_card || m_currentImage);
}

bool ImageViewer::canShare() const
{
    return !m_composing && (m_card || m_currentImage);
}

void ImageViewer::setNote(const QString &note)
{
    if (m_note == note)
        return;
    m_note = note;
    emit changed();
}

bool ImageViewer::step(int by)
{
    // At index 2 of 3, a step of +1 gives clamp(3, 0, 2) = 2, so nothing moves and false is
    // returned. The inner max keeps the upper bound at 0 for an empty list.
    const int next = std::clamp(m_index + by, 0, std::max(count() - 1, 0));
    if (next == m_index)
        return false;
    m_index = next;
    m_note.clear();
    refreshImage();
    emit changed();
    return true;
}

CancelToken ImageViewer::startWork()
{
    // An earlier task keeps running (it is not cancelled by a newer one);
    // closing the sheet cancels them all.
    CancelSource source;
    m_life->work.append(source);
    return source.token();
}

// Prefers the composed comparison, then the picture shown, then nothing. The arguments are taken
// by value and live in the coroutine, so the viewer may change its pictures or be destroyed during
// the wait. A caller that passed a card and gets comparison == false knows that the composition
// failed.
QCoro::Task<std::optional<ImageViewer::Output>> ImageViewer::chooseOutput(ComparisonRenderer render,
                                                                               QList<QByteArray> pictures,
                                                                               std::optional<ComparisonCard> card,
                                                                               std::optional<QByteArray> shown,
                                                                               CancelToken token)
{
    if (!card) {
        if (!shown)
            co_return std::nullopt;
        co_return Output{*shown, QString::fromLatin1(kPictureStem), false};
    }
    std::optional<QByteArray> composed =
        co_await render(std::move(pictures), *card, captionBrandFaceName(), token);
    if (composed)
        co_return Output{*composed, QString::fromLatin1(kComparisonStem), true};
    if (shown) {
        qCInfo(ORU_LOG_APP("pictures")) << "the comparison could not be composed - the picture shown goes instead";
        co_return Output{*shown, QString::fromLatin1(kPictureStem), false};
    }
    co_return std::nullopt;
}

void ImageViewer::save()
{
    if (m_savePending || m_composing)
        return;
    const std::optional<QByteArray> shown = currentPicture();
    if (!m_card && !shown)
        return;
    // The flags are set before the flow starts because it runs at once up to its first real wait.
    // Without a card it has already asked for the dialog when saveFlow() returns, and flags set
    // after that would overwrite its state.
    m_savePending = true;
    m_composing = m_card.has_value();
    emit changed();
    saveFlow(this, shown, m_index, m_life, startWork());
}

QCoro::Task<void> ImageViewer::saveFlow(QPointer<ImageViewer> self, std::optional<QByteArray> shown, int position,
                                           std::shared_ptr<ViewerLife> life, CancelToken token)
{
    // This copy keeps the later check for a failed composition tied to the card the work began
    // with, even if m_card changes meanwhile.
    const std::optional<ComparisonCard> card = self->m_card;
    const std::optional<Output> output = co_await chooseOutput(self->m_render, self->m_pictures, card, shown, token);
    // The viewer may have been destroyed during the wait, so self must be tested before it is used
    // again.
    if (!self)
        co_return;
    self->m_composing = false;
    if (output && life->open) {
        // The pending save is stored before the signal, because savePanelClosed() ignores an
        // answer when nothing is pending. m_savePending stays true until that answer.
        self->m_pendingSave = PendingSave{output->data, output->comparison, card.has_value() && !output->comparison,
                                          position};
        emit self->changed();
        emit self->savePanelRequested(PhotoIntake::pictureFileName(output->data, self->m_now(), output->stem),
                                      pictureNameFilters(output->data));
        co_return;
    }
    // Reached when the sheet has closed or there is no output. save() starts only with a card or a
    // readable picture, so no output means that the composition failed and no picture could stand
    // in.
    self->m_savePending = false;
    if (life->open)
        self->m_note = QString::fromLatin1(ViewerNotes::kComparisonFailed);
    emit self->changed();
}

void ImageViewer::savePanelClosed(bool confirmed, const QUrl &file)
{
    if (!m_pendingSave)
        return;
    // The state is copied and cleared before the file is written, so a second report from the
    // dialog does nothing.
    const PendingSave pending = *m_pendingSave;
    m_pendingSave.reset();
    m_savePending = false;
    emit changed();
    // A cancelled dialog, a remote address or an empty path ends the save without a note.
    if (!confirmed || !file.isLocalFile() || file.toLocalFile().isEmpty())
        return;

    const FileOps::Result written = FileOps::writeAtomically(file.toLocalFile(), pending.data, 0644);
    // The text combines two outcomes: whether the write worked and whether a plain picture
    // replaced a failed comparison.
    QString message;
    if (!written) {
        qCWarning(ORU_LOG_APP("pictures")) << "the picture could not be saved at" << Log::masked(file.toLocalFile())
                                           << written.error << "- the person is asked to choose another place";
        message = QString::fromLatin1(pending.comparisonFailed ? ViewerNotes::kSaveFailedBoth : ViewerNotes::kSaveFailed);
    } else {
        message = QString::fromLatin1(pending.comparisonFailed ? ViewerNotes::kSavedPictureInstead : ViewerNotes::kSaved);
    }
    // A note about one picture would be wrong under another one.
    setNote((!pending.comparison && m_index != pending.position) ? QString() : message);
}

void ImageViewer::share()
{
    if (m_composing)
        return;
    const std::optional<QByteArray> shown = currentPicture();
    if (!m_card && !shown)
        return;
    // Only a comparison involves waiting, so a plain picture is shared without showing the
    // composing state.
    if (m_card) {
        m_composing = true;
        emit changed();
    }
    shareFlow(this, shown, m_life, startWork());
}

QCoro::Task<void> ImageViewer::shareFlow(QPointer<ImageViewer> self, std::optional<QByteArray> shown,
                                            std::shared_ptr<ViewerLife> life, CancelToken token)
{
    const std::optional<ComparisonCard> card = self->m_card;
    const std::optional<Output> output = co_await chooseOutput(self->m_render, self->m_pictures, card, shown, token);
    if (!self)
        co_return;
    self->m_composing = false;
    // This goes out before the check for a closed sheet, so bindings see composing end in either
    // case.
    emit self->changed();
    if (!life->open)
        co_return;
    if (!output) {
        self->setNote(QString::fromLatin1(ViewerNotes::kComparisonFailed));
        co_return;
    }
    QString path;
    try {
        path = PhotoIntake::sharedPictureFile(output->data, self->m_now(), output->stem);
    } catch (const PhotoIntake::FileError &e) {
        qCWarning(ORU_LOG_APP("pictures")) << "the picture could not be written to share:" << e.error()
                                           << "- the person is told and nothing is offered";
        self->setNote(QString::fromLatin1(ViewerNotes::kShareFailed));
        co_return;
    }
    if (card && !output->comparison)
        self->setNote(QString::fromLatin1(ViewerNotes::kSharePictureInstead));
    // The path is stored before the menu is requested, since both of its offers read m_sharedFile.
    self->m_sharedFile = path;
    emit self->changed();
    emit self->sharePickerRequested(path);
}

void ImageViewer::copySharedPicture()
{
    if (m_sharedFile.isEmpty())
        return;
    setNote(QString::fromLatin1(PictureDesk::shared()->copyPicture(m_sharedFile) ? ViewerNotes::kCopied
                                                                                : ViewerNotes::kCopyFailed));
}

void ImageViewer::showSharedPictureInFolder()
{
    if (!m_sharedFile.isEmpty())
        PictureDesk::shared()->showInFileManager(m_sharedFile);
}

void ImageViewer::closed()
{
    // The view and the destructor may both call this; the second call finds the flag down and
    // returns.
    if (!m_life->open)
        return;
    // The flag goes down before the cancelling, so a flow that resumes because of it already finds
    // the sheet closed.
    m_life->open = false;
    for (CancelSource &source : m_life->work)
        source.cancel();
    m_life->work.clear();
}
