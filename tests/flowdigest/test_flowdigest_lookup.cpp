// Finding the members the readers read: the duplicate-name test names the
// first member that has a later twin, in small objects and in one of 10^5
// members.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flowdigest_lookup.h"
#include "log_capture.h"

namespace {

using testsupport::LogCapture;
using Lines = std::vector<std::string>;

TEST(DuplicateNames, ReportsTheFirstMemberThatHasALaterTwin)
{
    struct Case {
        std::string label;
        std::vector<std::string> names;
        const char *reported; // null: valid
    };
    std::vector<std::string> many;
    for (int i = 0; i < 40; i++)
        many.push_back("k" + std::to_string(i));
    auto with = [&](std::vector<std::string> tail) {
        auto v = many;
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    const Case cases[] = {
        {"distinct", {"a", "b", "c"}, nullptr},
        {"letter case differs", {"a", "A"}, nullptr},
        {"adjacent", {"a", "b", "b"}, "b"},
        {"earlier member wins over earlier pair", {"a", "b", "b", "a"}, "a"},
        {"empty names", {"", "x", ""}, ""},
        {"many distinct", many, nullptr},
        {"many, later twin of an early member", with({"k5", "k2"}), "k2"},
        {"many, twin of the first member", with({"k0"}), "k0"},
        {"many, twins among the tail", with({"t", "u", "t"}), "t"},
    };
    LogCapture cap;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        cJSON *obj = cJSON_CreateObject();
        for (const auto &n : c.names)
            cJSON_AddItemToObject(obj, n.c_str(), cJSON_CreateNumber(1));
        cap.clear();
        EXPECT_EQ(is_valid_json_obj(obj), c.reported ? 0 : 1);
        if (c.reported)
            EXPECT_EQ(cap.logs(),
                      Lines{"Invalid json element: duplicated items ('" + std::string(c.reported) + "').\n"});
        else
            EXPECT_TRUE(cap.logs().empty());
        cJSON_Delete(obj);
    }
    EXPECT_EQ(is_valid_json_obj(nullptr), 1);
    cJSON *arr = cJSON_Parse("[1,1]");
    EXPECT_EQ(is_valid_json_obj(arr), 1);
    cJSON_Delete(arr);
}

TEST(DuplicateNames, LargeObjectWithTwinsAtTheEnd)
{
    std::string json = "{";
    for (int i = 0; i < 100000; i++)
        json += "\"m" + std::to_string(i) + "\":0,";
    json += "\"m99999\":1,\"m12345\":1}";
    cJSON *obj = cJSON_Parse(json.c_str());
    ASSERT_NE(obj, nullptr);
    LogCapture cap;
    EXPECT_EQ(is_valid_json_obj(obj), 0);
    EXPECT_EQ(cap.logs(), Lines{"Invalid json element: duplicated items ('m12345').\n"});
    cJSON_Delete(obj);
}

} // namespace
