#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

namespace host {

// A text that wraps to at most `maxLines` lines at its width; what does not fit is cut with an
// ellipsis at the end of the last line.
class ClampedText : public QWidget {
    Q_OBJECT

public:
    ClampedText(QString text, int maxLines, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    // The lines as drawn at `width`.
    QStringList lines(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    int maxLines_;
};

} // namespace host
