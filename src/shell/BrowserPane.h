// The instruction pane: shows one local HTML page from the program
// directory. It runs no script, fetches nothing from outside the program
// directory, and a link in a page does not take the pane away.
#pragma once

#include <QTextBrowser>

namespace zudezir::shell {

class BrowserPane : public QTextBrowser
{
    Q_OBJECT
public:
    explicit BrowserPane(QWidget *parent = nullptr);

    // Shows the page at path; the page's folder is the only place its
    // images may come from. A missing page shows a short notice instead; a
    // page nested deeper than any real one shows as its text.
    void Navigate(const QString &path);
    QString currentPage() const { return m_page; }

    QVariant loadResource(int type, const QUrl &name) override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    QVariant loadFromFolder(int type, const QUrl &name) const;

    QString m_page;
    QString m_folder;
};

} // namespace zudezir::shell
