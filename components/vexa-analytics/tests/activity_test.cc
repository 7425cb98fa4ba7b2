// The pure rules of the activity figures: heatmap cells and levels, streaks, the quote of the
// day, the weekly trend's weeks and the readiness state.
#include "vexa/analytics/activity.h"
#include "vexa/analytics/review.h"
#include "vexa/analytics/statistics.h"
#include "vexa/analytics/history.h"
#include "vexa/analytics/overview.h"
#include "vexa/base/testing/zone_guard.h"

#include <gtest/gtest.h>

namespace vexa::analytics {
namespace {

TEST(Heatmap, LevelsByCountAndStudyOnlyDays) {
  struct Case {
    std::int64_t count;
    bool study_only;
    int level;
  } cases[] = {{0, false, 0}, {0, true, 1}, {-3, true, 1}, {1, false, 1}, {14, false, 1}, {15, false, 2},
               {49, false, 2}, {50, false, 3}, {149, false, 3}, {150, false, 4}, {10'000, false, 4}};
  for (const Case& c : cases) EXPECT_EQ(heatmap_level(c.count, c.study_only), c.level) << c.count;
}

TEST(Heatmap, OneHundredNineteenCellsEndingToday) {
  const std::map<std::string, std::int64_t> per_day{{"2024-02-29", 15}, {"2024-03-01", 3}, {"2023-11-03", 99}};
  const std::set<std::string> study_only{"2024-02-28"};
  auto cells = activity_heatmap(per_day, study_only, "2024-03-01");
  ASSERT_EQ(cells.size(), 119u);
  EXPECT_EQ(cells.front(), (HeatmapCell{"2023-11-04", 0, 0}));  // across the leap day
  EXPECT_EQ(cells.back(), (HeatmapCell{"2024-03-01", 3, 1}));
  EXPECT_EQ(cells[117], (HeatmapCell{"2024-02-29", 15, 2}));
  EXPECT_EQ(cells[116], (HeatmapCell{"2024-02-28", 0, 1}));
  for (std::size_t i = 1; i < cells.size(); ++i) EXPECT_LT(cells[i - 1].date, cells[i].date);
}

TEST(Streaks, CurrentAndLongestRuns) {
  struct Case {
    std::string name;
    std::set<std::string> days;
    std::optional<std::int64_t> stored;
    StreakSummary want;
  } cases[] = {
      {"nothing", {}, std::nullopt, {0, 0}},
      {"yesterday and two before", {"2024-06-07", "2024-06-08", "2024-06-09"}, std::nullopt, {3, 3}},
      {"today too", {"2024-06-08", "2024-06-09", "2024-06-10"}, std::nullopt, {3, 3}},
      {"gap yesterday", {"2024-06-07", "2024-06-08"}, std::nullopt, {0, 2}},
      {"row dated tomorrow counts as today", {"2024-06-09", "2024-06-11"}, std::nullopt, {2, 2}},
      {"stored longest is a floor", {"2024-06-01", "2024-06-02", "2024-06-03", "2024-06-04", "2024-06-05"}, 12, {0, 12}},
      {"stored longest below 1 ignored", {"2024-06-10"}, 0, {1, 1}},
      {"longer current run wins", {}, 12, {15, 15}},
  };
  for (Case& c : cases) {
    if (c.name == "longer current run wins") {
      for (int i = 0; i < 15; ++i) c.days.insert(add_days("2024-06-10", -i));
    }
    EXPECT_EQ(streaks_of(c.days, "2024-06-10", c.stored), c.want) << c.name;
  }
}

TEST(Quotes, OneHundredThirteenAndAStepOfThirtySeven) {
  ASSERT_EQ(load_quotes().size(), 113u);
  EXPECT_EQ(&quote_of_the_day("2024-01-01"), &load_quotes()[110]);  // day 19723
  EXPECT_EQ(&quote_of_the_day("1970-01-01"), &load_quotes()[0]);
  EXPECT_EQ(&quote_of_the_day("1969-12-31"), &load_quotes()[76]);  // -37 mod 113
  for (const StudyQuote& q : load_quotes()) EXPECT_FALSE(q.text.empty() || q.author.empty());
}

TEST(Trend, TwelveWeeksEndingThisWeeksMonday) {
  base::testing::ZoneGuard zone;
  base::testing::ZoneGuard::set("UTC");
  const std::int64_t now = 1'718'000'000'000;  // Monday 2024-06-10 06:13:20 UTC
  const std::int64_t day = 86'400'000;
  std::vector<TrendPoint> points{{now - 2 * day, 1, 2}, {now - 40 * day, 1, 1}, {now, 3, 4}};
  auto weeks = weekly_trend(points, now);
  ASSERT_EQ(weeks.size(), 12u);
  EXPECT_EQ(weeks.back().week_start, "2024-06-10");
  EXPECT_EQ(weeks.front().week_start, "2024-03-25");
  EXPECT_DOUBLE_EQ(weeks.back().percent, 75);  // only today's point is in this week
  EXPECT_DOUBLE_EQ(weeks[10].percent, 50);
  EXPECT_DOUBLE_EQ(weeks[5].weighted_attempts, 0.5);  // 40 days old (week of 2024-04-29): half weight
  // The trend weighs an answer fully below 31 days of age, by half from then on (week of 2024-05-06).
  EXPECT_DOUBLE_EQ(weekly_trend({{now - 31 * day, 1, 1}}, now)[6].weighted_attempts, 0.5);
  EXPECT_DOUBLE_EQ(weekly_trend({{now - 31 * day + 1, 1, 1}}, now)[6].weighted_attempts, 1);
  // An answer at Monday 00:00 belongs to the week that starts then.
  EXPECT_DOUBLE_EQ(weekly_trend({{now - 22'400'000, 1, 2}}, now).back().weighted_attempts, 1);
  EXPECT_EQ(week_start_text(now + 6 * day), "2024-06-10");
  EXPECT_EQ(week_start_text(now + 7 * day), "2024-06-17");
}

TEST(Readiness, StudyProgressUntilEnoughMocks) {
  const std::int64_t now = 1'718'000'000'000;
  const std::vector<std::pair<std::string, std::string>> subjects{{"s0", "A"}, {"s1", "B"}};
  const std::vector<ModeStatsRow> rows{{"s0", "t0", "mock", 1, 1, 1, 1},
                                       {"s1", "t2", "mock", 1, 0, 1, 0.5},
                                       {"s0", "t0", "practice", 2, 1, 2, 1},
                                       {"s1", "t2", "random", 3.4, 3, 3, 3}};
  struct Case {
    std::string name;
    MockSessions mocks;
    std::string state;
    double headline;
  } cases[] = {
      {"no mocks", {{}, 0}, "studyProgress", 75},                  // mean of 50 (s0) and 100 (s1)
      {"two mocks on one subject", {{"s0"}, 2}, "studyProgress", 75},
      {"mocks cover every subject", {{"s0", "s1"}, 2}, "predictedReadiness", 75},  // mean of 100 and 50
      {"three mocks", {{}, 3}, "predictedReadiness", 75},
  };
  for (const Case& c : cases) {
    ReadinessReport r = readiness(rows, {}, {}, c.mocks, subjects, false, now);
    EXPECT_EQ(r.state, c.state) << c.name;
    EXPECT_DOUBLE_EQ(r.headline_percent, c.headline) << c.name;
    EXPECT_EQ(r.random_questions_used, 3) << c.name;
    EXPECT_FALSE(r.no_activity);
  }
  // Three mocks whose answers are all outside the exam: no mock mean, study progress.
  ReadinessReport fallback = readiness({rows[2]}, {}, {}, MockSessions{{}, 3}, subjects, false, now);
  EXPECT_EQ(fallback.state, "studyProgress");
  EXPECT_DOUBLE_EQ(fallback.headline_percent, 50);
  // Only guided activity: not empty, the radar lists the subjects with zeros.
  ReadinessReport guided = readiness({}, {}, {}, {}, subjects, true, now);
  EXPECT_FALSE(guided.no_activity);
  EXPECT_EQ(guided.radar.size(), 2u);
  EXPECT_TRUE(guided.subjects.empty());
  ReadinessReport none = readiness({}, {}, {}, {}, subjects, false, now);
  EXPECT_TRUE(none.no_activity);
  EXPECT_EQ(none.weekly_trend.size(), 12u);
  // An exam without active subjects needs three finished mocks, whatever subjects they covered.
  EXPECT_EQ(readiness(rows, {}, {}, MockSessions{{"s0"}, 2}, {}, false, now).state, "studyProgress");
  EXPECT_EQ(readiness(rows, {}, {}, MockSessions{{}, 3}, {}, false, now).state, "predictedReadiness");
  // A subject without possible points is left out of the mean, not counted as 0 %.
  const std::vector<ModeStatsRow> pointless{{"s0", "t0", "practice", 1, 1, 0, 0}, {"s1", "t2", "practice", 1, 1, 2, 1}};
  EXPECT_DOUBLE_EQ(readiness(pointless, {}, {}, {}, subjects, false, now).headline_percent, 50);
  // The weighted number of random answers is rounded half up.
  EXPECT_EQ(readiness({{"s1", "t2", "random", 2.5, 1, 1, 1}}, {}, {}, {}, subjects, false, now).random_questions_used, 3);
  // Stale: the newest point of the last 84 days is 31 days old.
  ReadinessReport stale = readiness(rows, {}, trend_of_points({{now - 31 * 86'400'000LL, 1, 1}}, now), {}, subjects, false, now);
  EXPECT_TRUE(stale.stale);
}

// The guided path's subjects are grouped by name, in order of first appearance; a topic is covered
// when it is covered, mastered or needs review.
TEST(Guided, SubjectCountsByNameInCatalogueOrder) {
  ExamTopicCatalogue catalogue;
  catalogue.active_topics = {{"t0", "Same"}, {"t1", "Other"}, {"t2", "Same"}, {"t3", "Same"}};
  const std::map<std::string, TopicStatus> statuses{
      {"t0", {"needs_review", std::nullopt}}, {"t1", {"in_progress", std::nullopt}}, {"t2", {"mastered", std::nullopt}}};
  std::string got;
  for (const GuidedSubject& s : guided_subject_counts(catalogue, statuses)) {
    got += s.name + ":" + std::to_string(s.covered) + "/" + std::to_string(s.total) + " ";
  }
  EXPECT_EQ(got, "Same:2/3 Other:0/1 ");
}

// Equal scores keep subject id order, then topic id order, whatever order the topic ids alone
// would give: s2 owns the lowest topic id, yet s1 comes first and is the bottleneck.
TEST(Statistics, EqualScoresInSubjectThenTopicIdOrder) {
  const std::vector<LatestAnswer> latest = {
      {.question_id = "q1", .topic_id = "t9", .subject_id = "s1", .earned = 1, .possible = 2},
      {.question_id = "q2", .topic_id = "t5", .subject_id = "s2", .earned = 1, .possible = 2},
      {.question_id = "q3", .topic_id = "t1", .subject_id = "s2", .earned = 1, .possible = 2},
  };
  const std::vector<SubjectStats> subjects = subject_stats(topic_stats_from_answers(latest, ExamTopicCatalogue{}));
  std::string got;
  for (const SubjectStats& s : subjects) {
    got += s.subject_id + "(";
    for (const TopicStats& t : s.topics) got += t.topic_id + " ";
    got += std::to_string(static_cast<int>(s.score)) + ") ";
  }
  EXPECT_EQ(got, "s1(t9 50) s2(t1 t5 50) ");
  EXPECT_EQ(bottleneck_subject(subjects)->subject_id, "s1");
}

TEST(Review, StemPreviewCutsAtUtf16UnitsWithoutSplittingAPair) {
  const std::string a280(280, 'a');
  EXPECT_EQ(stem_preview(a280), a280);
  EXPECT_EQ(stem_preview(a280 + "b"), a280 + "\u2026");
  const std::string emoji = "\U0001F600";  // two UTF-16 units
  EXPECT_EQ(stem_preview(std::string(278, 'a') + emoji), std::string(278, 'a') + emoji);  // 280 units
  EXPECT_EQ(stem_preview(std::string(279, 'a') + emoji), std::string(279, 'a') + "\u2026");  // units 280-281
  EXPECT_EQ(stem_preview(std::string(278, 'a') + emoji + "xy"), std::string(278, 'a') + emoji + "\u2026");
}

TEST(Review, StemPreviewEndsBeforeAFormulaTheCutWouldSplit) {
  const std::string words(270, 'w');  // the cut falls 10 units after these
  struct Case {
    const char* what;
    std::string stem;
    std::string preview;
  };
  const Case cases[] = {
      {"inline formula", words + " Compute $\\frac{13}{17} + \\frac{2}{3}$ now.", words + " Compute\u2026"},
      {"display formula", words + " so $$\\sum_{k=1}^{n} k$$ holds", words + " so\u2026"},
      {"bracketed formula", words + "; \\(x_1 + x_2 + x_3\\) is it", words + ";\u2026"},
      {"bracketed display", words + "\n\\[a^2 + b^2 = c^2\\]", words + "\u2026"},
      {"the closing run as long as the opening one", words + " $$x$ then y$$", words + "\u2026"},
      {"a formula before the cut stays", words.substr(0, 250) + " $x^2$ and then words go on past the cut here",
       words.substr(0, 250) + " $x^2$ and then words go on pa\u2026"},
      {"an escaped dollar opens nothing", words + " costs \\$5 and \\$7 each", words + " costs \\$5\u2026"},
      {"a lone dollar opens nothing", words + " save $5 on each item", words + " save $5 o\u2026"},
      {"a dollar in a code span opens nothing", words + " `$` costs $5", words + " `$` costs\u2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(stem_preview(c.stem), c.preview) << c.what;
}

TEST(Numbers, JsonNumberAndSnapshotNames) {
  EXPECT_EQ(json::write_json(json_number(3.0)), "3");
  EXPECT_EQ(json::write_json(json_number(2.5)), "2.5");
  EXPECT_EQ(json::write_json(json_number(std::nan(""))), "null");
  // Whole numbers below 9e15 in magnitude are integers; from there on, floating-point numbers.
  EXPECT_EQ(json::write_json(json_number(8'999'999'999'999'999.0)), "8999999999999999");
  EXPECT_EQ(json::write_json(json_number(-8'999'999'999'999'999.0)), "-8999999999999999");
  EXPECT_TRUE(json_number(9e15).is_double());
  EXPECT_TRUE(json_number(-9e15).is_double());
  EXPECT_EQ(snapshot_image_name("ABC", json::value("ABC/v12/fig1.png")), "fig1.png");
  EXPECT_EQ(snapshot_image_name("ABC", json::value("ABC/latest/fig1.png")), std::nullopt);
  EXPECT_EQ(snapshot_image_name("ABC", json::value("XYZ/v12/fig1.png")), std::nullopt);
  EXPECT_EQ(snapshot_image_name("ABC", json::value("ABC/v12/fig_1.png")), std::nullopt);
  EXPECT_EQ(snapshot_image_name("ABC", json::value(5)), std::nullopt);
}

TEST(Reading, LastReadLabels) {
  base::testing::ZoneGuard zone;
  base::testing::ZoneGuard::set("UTC");
  const std::int64_t now = 1'709'251'800'000;  // 2024-03-01 00:10 UTC
  const std::int64_t min = 60'000, day = 86'400'000;
  EXPECT_EQ(last_read_label(now - 20 * min, now), "Yesterday");
  EXPECT_EQ(last_read_label(now + day, now), "Today");
  EXPECT_EQ(last_read_label(now - 5 * min, now), "Today");
  EXPECT_EQ(last_read_label(now - 6 * day, now), "6 days ago");
  EXPECT_EQ(last_read_label(now - 7 * day, now), "23 Feb");
}

}  // namespace
}  // namespace vexa::analytics
