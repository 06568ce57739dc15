#pragma once

// Widget tests run headless on Qt's offscreen platform, in one QApplication per process.

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QStringList>
#include <QWidget>

#include <cstdlib>

namespace test {

inline QApplication& offscreenApp() {
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

// The texts a person sees in `root`, in the order of the widget tree: labels, buttons and any
// widget that names itself through a `text()` of its own.
template <typename... Extra>
QStringList shownTexts(const QWidget* root) {
    QStringList texts;
    for (const QWidget* widget : root->findChildren<const QWidget*>()) {
        if (widget->isHidden()) {
            continue;
        }
        if (auto* label = qobject_cast<const QLabel*>(widget)) {
            texts << label->text();
        } else if (auto* button = qobject_cast<const QAbstractButton*>(widget); button && !button->text().isEmpty()) {
            texts << button->text();
        } else {
            ((void)[&] {
                if (auto* extra = dynamic_cast<const Extra*>(widget)) {
                    texts << extra->text();
                }
            }(), ...);
        }
    }
    return texts;
}

// Object names of the direct children of `parent` in layout order.
inline QStringList childNames(const QWidget* parent) {
    QStringList names;
    for (const QWidget* child : parent->findChildren<const QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->objectName().isEmpty()) {
            names << child->objectName();
        }
    }
    return names;
}

} // namespace test
