/*
 * Provides the fonts, colours, labels, rules and layouts from which the interface is put together,
 * and the dark palette for a root widget. The helpers build on one another: wrapping text is a
 * plain label with wrapping added, and a symbol label puts a symbol beside wrapping text. What
 * they create belongs to the given parent or, without one, to the widget whose layout takes it in.
 * Hiding from assistive technology works through a property on the widget, which an accessibility
 * factory reads when Qt asks for an interface.
 */
#include "Host/App/ViewKit.h"

#include "Host/App/HostTheme.h"
#include "Host/App/SymbolView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QLabel>
#include <QPalette>
#include <QWidget>

#include <cmath>

namespace host::view {

namespace {

// Links hideFromAccessibility, which sets this property, with hiddenFactory, which reads it.
constexpr const char* hiddenProperty = "accessibilityHidden";

// Reports a hidden widget as invisible with no children, which assistive technology skips.
class HiddenAccessible : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}
    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        state.invisible = true;
        return state;
    }
    // With no children reported, a walk down the tree ends here, so a symbol inside a hidden plate
    // is not reached either.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QString text(QAccessible::Text) const override { return {}; }
};

QAccessibleInterface* hiddenFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    // Null makes Qt go on to its other factories, so unmarked widgets keep their usual interface.
    if (widget == nullptr || !widget->property(hiddenProperty).toBool()) {
        return nullptr;
    }
    return new HiddenAccessible(widget);
}

} // namespace

QColor qColor(const platform::Color& colour, double opacity) {
    // The opacity multiplies the colour's own alpha: 0.5 at opacity 0.6 gives 0.3. The product
    // must stay between 0 and 1.
    return QColor::fromRgbF(static_cast<float>(colour.red), static_cast<float>(colour.green),
                            static_cast<float>(colour.blue), static_cast<float>(colour.alpha * opacity));
}

QFont systemFont(double size, Weight weight) {
    QFont font = QApplication::font();
    // Pixel sizes are whole numbers above 0, so 12.5 becomes 13.
    font.setPixelSize(static_cast<int>(std::lround(size)));
    switch (weight) {
    case Weight::regular: font.setWeight(QFont::Normal); break;
    case Weight::semibold: font.setWeight(QFont::DemiBold); break;
    case Weight::bold: font.setWeight(QFont::Bold); break;
    case Weight::heavy: font.setWeight(QFont::ExtraBold); break;
    }
    return font;
}

// The key is itself the English text and is what appears when no translation is found. It is read
// as UTF-8, so typographic quotes are allowed in it.
QString ui(const char* key) { return QCoreApplication::translate("OvalisHost", key); }

// The length is passed along because a string_view need not end in a null character.
QString verbatim(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Starts from the widget's present palette to keep its other colours. Widgets take their text
// colour from different roles, so three are set, for the disabled state as well.
void setInk(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(role, colour);
    }
    widget->setPalette(palette);
}

void applyDarkLook(QWidget* root, const platform::Color& background) {
    QPalette palette = root->palette();
    const QColor white(255, 255, 255);
    palette.setColor(QPalette::Window, qColor(background));
    palette.setColor(QPalette::Base, qColor(background));
    palette.setColor(QPalette::AlternateBase, qColor(HostTheme::card()));
    palette.setColor(QPalette::Button, QColor(99, 99, 102));
    palette.setColor(QPalette::Highlight, qColor(HostTheme::accent()));
    palette.setColor(QPalette::HighlightedText, white);
    palette.setColor(QPalette::Link, qColor(HostTheme::accent()));
    palette.setColor(QPalette::ToolTipBase, qColor(HostTheme::card()));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText,
                      QPalette::BrightText}) {
        palette.setColor(role, white);
    }
    palette.setColor(QPalette::PlaceholderText, qColor(HostTheme::ink2()));
    // Has to follow the loop above, which writes white into the disabled state too.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, qColor(HostTheme::ink2(), 0.6));
    }
    // Child widgets inherit this palette and the font below, except where they set their own.
    root->setPalette(palette);
    root->setAutoFillBackground(true);
    root->setFont(systemFont(13));
}

QLabel* text(const QString& content, double size, Weight weight, const QColor& ink, QWidget* parent) {
    auto* label = new QLabel(content, parent);
    // Otherwise QLabel guesses the format and could treat angle brackets in the content as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(systemFont(size, weight));
    setInk(label, ink);
    return label;
}

QLabel* wrappingText(const QString& content, double size, Weight weight, const QColor& ink, bool centred,
                     QWidget* parent) {
    auto* label = text(content, size, weight, ink, parent);
    label->setWordWrap(true);
    label->setAlignment(centred ? Qt::AlignHCenter | Qt::AlignTop : Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QWidget* symbolLabel(const char* symbol, const QString& content, double size, Weight weight, const QColor& ink,
                     QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = hstack(6, row);
    layout->addWidget(new SymbolView(symbol, size, ink), 0, Qt::AlignTop);
    auto* label = wrappingText(content, size, weight, ink, false);
    layout->addWidget(label, 1);
    setInk(row, ink);
    // The row is a bare container with no text of its own, so it is named after its content.
    row->setAccessibleName(content);
    return row;
}

QWidget* line(QWidget* parent) {
    auto* rule = new QWidget(parent);
    rule->setFixedHeight(1);
    rule->setMinimumWidth(8);
    rule->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QPalette palette = rule->palette();
    palette.setColor(QPalette::Window, QColor(255, 255, 255, 26));
    rule->setPalette(palette);
    // The line is nothing but this filled background, white at about 10 % (26 of 255).
    rule->setAutoFillBackground(true);
    hideFromAccessibility(rule);
    return rule;
}

// With an owner the layout is installed on that widget; without one the caller must add it to
// another layout. Margins are zeroed because the style would otherwise supply its own.
QBoxLayout* hstack(int spacing, QWidget* owner) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QBoxLayout* vstack(int spacing, QWidget* owner) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

void hideFromAccessibility(QWidget* widget) {
    // A static initialiser runs once, so the factory is installed a single time however many
    // widgets are hidden.
    static const bool installed = [] {
        QAccessible::installFactory(hiddenFactory);
        return true;
    }();
    (void)installed;
    // Qt caches the interface it creates for a widget, so the mark should be set before one is
    // first requested.
    widget->setProperty(hiddenProperty, true);
}

} // namespace host::view
