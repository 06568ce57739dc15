#include "Platform/Foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::NotificationCenter;

TEST(NotificationCenter, DeliversByNameInOrderUntilTheRegistrationGoes) {
    NotificationCenter center;
    std::vector<std::string> seen;
    auto first = center.observe("changed", [&] { seen.push_back("first"); });
    NotificationCenter::Registration second;
    // An observer that removes another one while a post is delivering: the removed one is not
    // called any more, not even by this post.
    auto remover = center.observe("changed", [&] {
        seen.push_back("remover");
        second.reset();
    });
    second = center.observe("changed", [&] { seen.push_back("second"); });
    auto other = center.observe("other", [&] { seen.push_back("other"); });

    center.post("changed");
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "remover"}));

    seen.clear();
    NotificationCenter::Registration moved = std::move(first);
    EXPECT_FALSE(first);
    remover.reset();
    center.post("changed");
    EXPECT_EQ(seen, (std::vector<std::string>{"first"}));
    moved.reset();
    seen.clear();
    center.post("changed");
    EXPECT_TRUE(seen.empty());
}
