// Result's transform and and_then: the value goes on, a failure passes
// through untouched and the next step is not run.
#include "core/command_result.h"
#include "core/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// parse_count accepts only non-empty, all-digit text, so "-1" fails here before positive can see
// it. The error repeats the input, so empty text gives "not a count: ".
Result<int> parse_count(const std::string &text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return Failure{"not a count: " + text};
    return std::stoi(text);
}

// positive is the second step in the and_then chains; it fails on zero and on negatives.
Result<int> positive(int n) {
    if (n <= 0) return Failure{"not positive"};
    return n;
}

}  // namespace

TEST(ResultChain, TransformTurnsTheValueAndPassesAFailureOn) {
    struct Case {
        std::string text;
        bool ok;
        std::string value_or_error;
    };
    // "12" parses to 12 and is doubled to "24" with one call. "x" fails, so the lambda never runs
    // and the error comes through unchanged.
    const Case cases[] = {{"12", true, "24"}, {"x", false, "not a count: x"}};
    for (const auto &c : cases) {
        int calls = 0;
        // transform changes the value type from int to std::string, while a failure keeps its
        // text.
        const Result<std::string> doubled = parse_count(c.text).transform([&](int n) {
            ++calls;
            return std::to_string(2 * n);
        });
        ASSERT_EQ(doubled.ok(), c.ok) << c.text;
        EXPECT_EQ(c.ok ? *doubled : doubled.error(), c.value_or_error);
        EXPECT_EQ(calls, c.ok ? 1 : 0) << c.text;
    }
}

TEST(ResultChain, AndThenRunsTheNextStepOnlyOnAValue) {
    struct Case {
        std::string text;
        bool ok;
        std::string error;
    };
    const Case cases[] = {
        {"7", true, ""},
        {"0", false, "not positive"},          // the next step's failure
        {"-1", false, "not a count: -1"},      // the first step's, the next not run
    };
    for (const auto &c : cases) {
        const Result<int> r = parse_count(c.text).and_then(positive);
        EXPECT_EQ(r.ok(), c.ok) << c.text;
        // A success expects an empty error, so error() is read on both outcomes.
        EXPECT_EQ(r.error(), c.error) << c.text;
        if (c.ok) EXPECT_EQ(*r, 7);
    }
}

TEST(ResultChain, AnRvalueHandsItsValueOnWithoutACopy) {
    Result<std::unique_ptr<int>> owned = std::make_unique<int>(5);
    // Moving the result hands the unique_ptr, which cannot be copied, into the lambda by value.
    // This only compiles if the rvalue overload moves the value on.
    const Result<int> read = std::move(owned).transform([](std::unique_ptr<int> p) { return *p + 1; });
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, 6);
    Result<std::unique_ptr<int>> again = std::make_unique<int>(8);
    const Result<int> next =
        std::move(again).and_then([](std::unique_ptr<int> p) -> Result<int> { return positive(*p); });
    EXPECT_EQ(*next, 8);
}

TEST(ResultChain, DoneOrWhyNotChainsLikeAValue) {
    int runs = 0;
    // runs goes to 1 here. The failed and_then below does not run, so it stays 1. Parsing "3" adds
    // 3 to make 4, and the empty parse fails, so runs stays 4.
    const Result<int> after_done = done().transform([&] { return ++runs; });
    EXPECT_EQ(*after_done, 1);
    const Result<void> failed = Failure{"no disk"};
    const Result<int> after_failure = failed.and_then([&]() -> Result<int> { return ++runs; });
    EXPECT_EQ(after_failure.error(), "no disk");
    // A step answering nothing gives "done, or why not".
    const Result<void> checked = parse_count("3").transform([&](int n) { runs += n; });
    EXPECT_TRUE(checked.ok());
    EXPECT_EQ(runs, 4);
    EXPECT_EQ(parse_count("").transform([&](int) { ++runs; }).error(), "not a count: ");
    EXPECT_EQ(runs, 4);
}

TEST(ResultChain, ACommandReplyKeepsTheKindOfValueOrTheError) {
    // from_record keeps the ojson key order (b before a), while from_json's json dumps the keys
    // sorted (a before b). from_done gives a null json, and a failure from any of the three keeps
    // its text "r".
    const CommandResult record = CommandResult::from_record(ojson{{"b", 1}, {"a", 2}});
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(std::get<ojson>(record.value()).dump(), R"({"b":1,"a":2})");
    const CommandResult value = CommandResult::from_json(json{{"b", 1}, {"a", 2}});
    EXPECT_EQ(std::get<json>(value.value()).dump(), R"({"a":2,"b":1})");
    const CommandResult none = CommandResult::from_done(done());
    EXPECT_TRUE(std::get<json>(none.value()).is_null());
    for (const CommandResult &failed : {CommandResult::from_record(Failure{"r"}), CommandResult::from_json(Failure{"r"}),
                                        CommandResult::from_done(Failure{"r"})}) {
        EXPECT_FALSE(failed.ok());
        EXPECT_EQ(failed.error(), "r");
    }
}
