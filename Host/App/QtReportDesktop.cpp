#include "Host/App/QtReportDesktop.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

namespace host {

namespace {

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

} // namespace

void QtReportDesktop::runAlert(const Alert& alert, std::function<void(std::size_t)> answered) {
    auto* box = new QMessageBox(QMessageBox::Information, "Ovalis Host", qt(alert.message));
    box->setObjectName("alert");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->setInformativeText(qt(alert.informative));
    box->setTextInteractionFlags(Qt::TextSelectableByMouse); // the file's path can be copied
    std::vector<QAbstractButton*> buttons;
    for (const auto& title : alert.buttons) buttons.push_back(box->addButton(qt(title), QMessageBox::AcceptRole));
    if (!buttons.empty()) {
        box->setDefaultButton(static_cast<QPushButton*>(buttons.front()));
        box->setEscapeButton(buttons.back());
    }
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, answered = std::move(answered)](int) {
        std::size_t index = buttons.empty() ? 0 : buttons.size() - 1;
        for (std::size_t i = 0; i < buttons.size(); ++i)
            if (box->clickedButton() == buttons[i]) index = i;
        if (answered) answered(index);
    });
    box->show();
    box->raise();
    box->activateWindow();
}

} // namespace host
