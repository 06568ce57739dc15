#pragma once

// Small building blocks shared by the host's views: the design's sizes are logical pixels (the
// points of the original design), its "system font N" is the application font at N pixels, and
// colours are set on each widget's palette so that nothing depends on a style sheet.

#include "Platform/Desktop/Overlays.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <string_view>

class QBoxLayout;
class QLabel;
class QWidget;

namespace host::view {

// The design's text weights: semibold is Qt's demi-bold, heavy its extra-bold.
enum class Weight { regular, semibold, bold, heavy };

QColor qColor(const platform::Color& colour, double opacity = 1);
QFont systemFont(double size, Weight weight = Weight::regular);

// Fixed interface texts are localisation keys spelt as their English text.
QString ui(const char* key);
QString verbatim(std::string_view text);

// Sets the text colour of a widget and everything it draws.
void setInk(QWidget* widget, const QColor& colour);
// The host's dark look on a top-level content: background, white text, accent tint.
void applyDarkLook(QWidget* root, const platform::Color& background);

QLabel* text(const QString& text, double size, Weight weight, const QColor& ink, QWidget* parent = nullptr);
// A text that wraps over as many lines as it needs, centred when `centred`.
QLabel* wrappingText(const QString& text, double size, Weight weight, const QColor& ink, bool centred,
                     QWidget* parent = nullptr);
// A system symbol beside a text, both in the text's colour (the design's "label").
QWidget* symbolLabel(const char* symbol, const QString& text, double size, Weight weight, const QColor& ink,
                     QWidget* parent = nullptr);
// A rectangle of white at 10 % opacity, 1 pixel high, as wide as it may be.
QWidget* line(QWidget* parent = nullptr);

QBoxLayout* hstack(int spacing, QWidget* owner = nullptr);
QBoxLayout* vstack(int spacing, QWidget* owner = nullptr);

// Hides a widget and all it holds from assistive technology; a screen reader reads its
// neighbours instead.
void hideFromAccessibility(QWidget* widget);

} // namespace host::view
