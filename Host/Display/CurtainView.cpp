/*
 * Builds the curtain as a tree of overlay nodes without drawing anything. Two small helpers make
 * text nodes and stacks, and content() fills them from CurtainText and the theme, then returns
 * three separately aligned groups. The nodes are built anew on each call, so a changed text shows
 * only after content() is called again.
 */
#include "Host/Display/CurtainView.h"

#include "Host/App/HostIcon.h"
#include "Host/App/HostTheme.h"

namespace host {

using namespace platform;

namespace {

OverlayNode textNode(std::string text, double fontSize, FontWeight weight, const Color& color) {
    OverlayNode node;
    node.kind = OverlayNode::Kind::text;
    node.text = std::move(text);
    node.fontSize = fontSize;
    node.weight = weight;
    node.color = color;
    return node;
}

OverlayNode stack(OverlayNode::Kind kind, double spacing, std::vector<OverlayNode> children) {
    OverlayNode node;
    node.kind = kind;
    node.spacing = spacing;
    node.children = std::move(children);
    return node;
}

} // namespace

std::vector<OverlayWindow::Placed> CurtainView::content() const {
    auto title = textNode(text.title(), 26, FontWeight::bold, Color::rgb(255, 255, 255));
    title.centredLines = true;
    auto body = textNode(text.body(), 15, FontWeight::regular, HostTheme::ink2());
    body.centredLines = true;
    // Only the body has a width limit, so a long sentence wraps at 460 while the title gets no
    // limit here. Both centre their lines, which matters once a text takes more than one.
    body.maxWidth = 460;
    auto centre = stack(OverlayNode::Kind::vstack, 14, {HostIcon{72}.node(), title, body});
    centre.padding = EdgeInsets::all(40);

    OverlayNode dot;
    dot.kind = OverlayNode::Kind::circle;
    dot.size = 7;
    dot.color = HostTheme::accent();
    auto badge = stack(OverlayNode::Kind::hstack, 6, {dot, textNode(text.badge(), 12, FontWeight::semibold, HostTheme::ink2())});
    badge.padding = {5, 10, 5, 10};
    // White at 8 % opacity over the black window gives a dark grey of about 20 out of 255.
    badge.capsuleBackground = Color::rgb(255, 255, 255, 0.08);
    badge.outerPadding = EdgeInsets::all(16);

    OverlayNode lock;
    lock.kind = OverlayNode::Kind::symbol;
    lock.text = "lock";
    lock.fontSize = 13;
    lock.color = HostTheme::ink2();
    // A label: the symbol, then the text, at the platform's usual label spacing.
    auto footer = stack(OverlayNode::Kind::hstack, 5,
                        {lock, textNode(CurtainText::footer, 13, FontWeight::regular, HostTheme::ink2())});
    footer.outerPadding = {0, 0, 26, 0};

    return {{Alignment::centre, centre}, {Alignment::topTrailing, badge}, {Alignment::bottom, footer}};
}

} // namespace host
