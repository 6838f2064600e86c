#include "shell/BrowserPane.h"

#include "firmware/PageMarkup.h"
#include "serial/AnsiText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QUrl>

namespace zudezir::shell {

namespace {

// Far above the pages' own nesting and the header values' share of the
// information page, far below what breaks the layout.
constexpr int MaxPageDepth = 200;

} // namespace

BrowserPane::BrowserPane(QWidget *parent) : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    setFrameShape(QFrame::StyledPanel);
    // The pane is reached by Tab or a click, never by turning the wheel
    // over it: Space and Enter stay with the screen's buttons.
    setFocusPolicy(Qt::StrongFocus);
}

void BrowserPane::paintEvent(QPaintEvent *event)
{
    QTextBrowser::paintEvent(event);
    if (!hasFocus()) return;
    // Where the keys go: a ring in the highlight colour inside the frame.
    QPainter painter(viewport());
    QPen pen(palette().color(QPalette::Highlight));
    pen.setWidth(2);
    painter.setPen(pen);
    painter.drawRect(viewport()->rect().adjusted(1, 1, -1, -1));
}

void BrowserPane::scrollContentsBy(int dx, int dy)
{
    QTextBrowser::scrollContentsBy(dx, dy);
    // Scrolling moves the pixels, ring included: draw it again in place.
    if (hasFocus()) viewport()->update();
}

void BrowserPane::focusInEvent(QFocusEvent *event)
{
    QTextBrowser::focusInEvent(event);
    viewport()->update();
}

void BrowserPane::focusOutEvent(QFocusEvent *event)
{
    QTextBrowser::focusOutEvent(event);
    viewport()->update();
}

void BrowserPane::Navigate(const QString &path)
{
    m_page = path;
    const QFileInfo info(path);
    m_folder = info.absolutePath();
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        setHtml(QStringLiteral("<p><b>This page cannot be shown.</b></p><p>%1 was not found. "
                               "Start the program from its own folder, where its pages are "
                               "installed.</p>")
                    .arg(info.fileName().toHtmlEscaped()));
        return;
    }
    // Pages are 8-bit text in the Windows code page they were written in.
    const QByteArray bytes = file.read(4 << 20);
    const QString html = serial::fromAnsi(bytes);
    setSearchPaths({m_folder});
    document()->setBaseUrl(QUrl::fromLocalFile(m_folder + QLatin1Char('/')));
    // The text layout recurses once per nested element and overflows its
    // stack some thousands deep: a page nested beyond any real one is shown
    // as its text.
    if (firmware::markupDepth(bytes) > MaxPageDepth) {
        setPlainText(html);
        return;
    }
    setHtml(html);
}

QVariant BrowserPane::loadResource(int type, const QUrl &name)
{
    const QVariant found = loadFromFolder(type, name);
    // An image the pane does not give must still be answered with a picture:
    // the document otherwise loads the name itself, straight from the disk
    // (any path, a link out of the folder), past every check made here. A
    // transparent dot stands in for it.
    if (type == QTextDocument::ImageResource && !found.isValid()) {
        QImage nothing(1, 1, QImage::Format_ARGB32);
        nothing.fill(Qt::transparent);
        return nothing;
    }
    return found;
}

QVariant BrowserPane::loadFromFolder(int type, const QUrl &name) const
{
    // Only files inside the page's own folder; never the network, never a
    // path that climbs out of the folder.
    if (type != QTextDocument::ImageResource && type != QTextDocument::StyleSheetResource)
        return {};
    QString local;
    if (name.isLocalFile())
        local = name.toLocalFile();
    else if (name.scheme().isEmpty())
        local = QDir(m_folder).filePath(name.path());
    else
        return {};
    const QString canonical = QFileInfo(local).canonicalFilePath();
    const QString folder = QFileInfo(m_folder).canonicalFilePath();
    if (canonical.isEmpty() || folder.isEmpty() || QFileInfo(canonical).absolutePath() != folder)
        return {};
    QFile f(canonical);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.read(8 << 20);
    if (type == QTextDocument::ImageResource) {
        QImage img;
        img.loadFromData(bytes);
        return img.isNull() ? QVariant() : QVariant(img);
    }
    return QString::fromLatin1(bytes);
}

} // namespace zudezir::shell
