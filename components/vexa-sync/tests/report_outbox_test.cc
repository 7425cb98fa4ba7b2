// The report outbox: what each backend reply does to a queued report, and the flush's order,
// limit and skip rule.
#include "vexa/sync/report_outbox.h"
#include "vexa/sync/storage/report_outbox.h"
#include "vexa/sync/testing/sync_fixture.h"

namespace vexa::sync {
namespace {

using testing::parse;

// Runs the outbox against the fake backend and a real store, then judges each send by its outcome,
// by the row left in the outbox and by the requests the fake recorded. A report is queued first,
// which also claims it; a flush passes over it until that claim is gone. The helpers below queue a
// report and drop its claim, send one by its id, or script the fake's reply. Scripts must be
// posted before the send they are meant for.
class ReportOutboxTest : public testing::SyncFixture {
 protected:
  ReportPort port() { return ReportPort{account.get(), *handle, &pool}; }
  json::object question(std::string id) {
    QuestionReport report;
    report.question_id = std::move(id);
    report.exam_id = "e1";
    report.content_version = 1;
    report.reason = "other";
    return question_report_body(report);
  }
  // Queued and left to the flushes (the claim goes at once).
  std::string queue(std::string id, std::string_view path = account::api::kReportQuestion, std::int64_t at = 1) {
    // The claim lives in this local and ends when the helper returns, after the id has been copied
    // out. Were it kept, a flush would skip the report. The last argument is the queueing time,
    // which decides a flush's order.
    auto queued = run(queue_report(port(), question(std::move(id)), path, at));
    // Throws because gtest's fatal assertions cannot be used in a function that returns a value.
    if (!queued) throw std::runtime_error("not queued");
    return queued->id();
  }
  std::vector<QueuedReport> queued() {
    // The limit is far above the 61 rows that the largest test queues, so the list is complete.
    return job([](store::Connection& c) { return select_outbox_reports(c, 1000); });
  }
  std::int64_t attempts(std::string id) {
    return job([id](store::Connection& c) -> store::StoreResult<std::int64_t> {
      auto stmt = c.prepare("SELECT attempts FROM report_outbox WHERE id = ?1");
      if (!stmt) return std::unexpected(stmt.error());
      if (auto b = stmt->bind_all(std::string_view(id)); !b) return std::unexpected(b.error());
      // A missing row reads as -1, which no real count can be, so one number tells a dropped
      // report from a kept one. A failed step gives -1 too.
      if (auto more = stmt->step(); !more || !*more) return -1;
      return *stmt->column_int64(0);
    });
  }
  ReportOutcome send(const std::string& id) {
    // The body is rebuilt from the outbox id, so its question_id differs from the queued one. The
    // row whose fate is tested is found by the id argument.
    return run(send_report(port(), id, std::string(account::api::kReportQuestion), json::value(question(id))));
  }
  void script(std::string_view text) { fake.post("scripts", parse(text)); }
};

TEST_F(ReportOutboxTest, EachBackendReplyDecidesTheQueuedReportsFate) {
  // The status alone does not decide: a 429 for the daily limit drops the report, while a 429 for
  // the rate keeps it for another try. A 400 is final, whereas 401 and 503 keep it.
  struct Case {
    std::string script;  // empty: the fake's own answer
    ReportOutcome outcome;
    bool kept;
  } cases[] = {
      {"", ReportOutcome::sent, false},
      {R"({"path": "/v1/report-question", "json": {"ok": true, "status": "already_reported"}})", ReportOutcome::already_reported, false},
      {R"({"path": "/v1/report-question", "status": 429, "json": {"error": "daily_limit_reached"}})", ReportOutcome::daily_limit_reached, false},
      {R"({"path": "/v1/report-question", "status": 429, "json": {"error": "rate_limited"}})", ReportOutcome::failed, true},
      {R"({"path": "/v1/report-question", "status": 400, "json": {"error": "bad_member"}})", ReportOutcome::rejected, false},
      {R"({"path": "/v1/report-question", "status": 401, "json": {"error": "unauthorized"}})", ReportOutcome::failed, true},
      {R"({"path": "/v1/report-question", "status": 503, "json": {"error": "down"}})", ReportOutcome::failed, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh report for each case starts with no attempts, so a kept one must show exactly 1.
    const std::string id = queue("q" + std::to_string(++n));
    if (!c.script.empty()) script(c.script);
    EXPECT_EQ(send(id), c.outcome) << c.script;
    EXPECT_EQ(attempts(id), c.kept ? 1 : -1) << c.script;
  }
}

TEST_F(ReportOutboxTest, AReportIsDroppedAtItsTwentiethFailedSend) {
  const std::string id = queue("q1");
  // One script has to answer all twenty sends, hence the times of -1.
  script(R"({"path": "/v1/report-question", "status": 503, "times": -1, "json": {"error": "down"}})");
  // Counted out rather than read from the limit itself, so a changed limit shows here.
  for (int i = 1; i < 20; ++i) {
    EXPECT_EQ(send(id), ReportOutcome::failed);
    EXPECT_EQ(attempts(id), i);
  }
  // The twentieth send still reports failed. Only the missing row shows that the report was given
  // up.
  EXPECT_EQ(send(id), ReportOutcome::failed);
  EXPECT_EQ(attempts(id), -1);
}

TEST_F(ReportOutboxTest, AFlushSendsTheOldestFiftyAndSkipsAPathAfterItsFirstFailure) {
  // Raises the fake's daily limit well above the fifty sends, since a limit reply would also
  // remove rows and blur the count.
  fake.post("settings", parse(R"({"report_daily_limit": 1000})"));
  // Queueing times run from 100 to 159, so q0 to q49 are the oldest fifty and q50 leads the ten
  // left over.
  for (int i = 0; i < 60; ++i) queue("q" + std::to_string(i), account::api::kReportQuestion, 100 + i);
  run(flush_report_outbox(port()));
  const auto left = queued();
  ASSERT_EQ(left.size(), 10u);
  EXPECT_EQ(fake.requests("/v1/report-question").size(), 50u);
  EXPECT_EQ(parse(left.front().body).as_object().at("question_id"), json::value("q50"));

  // A failing question path holds back later question reports but not handout reports.
  fake.control("DELETE", "requests");
  HandoutReport handout;
  handout.handout_id = "h1";
  handout.block_id = "b1";
  handout.block_hash = "ab";
  handout.doc_hash = "cd";
  handout.content_version = 1;
  handout.target = "page";
  handout.reason = "other";
  // Queued at 500, after the remaining questions, so it is reached only if the flush goes on past
  // the failed path. Its claim is a temporary and is gone before the flush.
  ASSERT_TRUE(run(queue_report(port(), handout_report_body(handout), account::api::kReportHandout, 500)));
  script(R"({"path": "/v1/report-question", "status": 503, "json": {"error": "down"}})");
  run(flush_report_outbox(port()));
  // Only q50 was tried and failed; q51 to q59 were skipped without a request and without using up
  // an attempt.
  EXPECT_EQ(fake.requests("/v1/report-question").size(), 1u);
  EXPECT_EQ(fake.requests("/v1/report-handout").size(), 1u);
  EXPECT_EQ(queued().size(), 10u);
  EXPECT_EQ(attempts(queued().front().id), 1);
}

TEST_F(ReportOutboxTest, AFlushLeavesAClaimedReportToItsSender) {
  // Keeping the result in a variable keeps the claim, unlike the queue helper.
  auto held = run(queue_report(port(), question("q-held"), account::api::kReportQuestion, 1));
  ASSERT_TRUE(held);
  queue("q-free", account::api::kReportQuestion, 2);
  run(flush_report_outbox(port()));
  ASSERT_EQ(fake.requests("/v1/report-question").size(), 1u);
  ASSERT_EQ(queued().size(), 1u);
  EXPECT_EQ(queued().front().id, held->id());
  // A second claim on the same report is refused while the first is held.
  EXPECT_FALSE(ReportClaim::take(held->id()));

  // The sender's own send goes out once; a report whose claim was dropped unsent goes with the
  // next flush.
  EXPECT_EQ(send(held->id()), ReportOutcome::sent);
  EXPECT_EQ(fake.requests("/v1/report-question").size(), 2u);
  auto dropped = run(queue_report(port(), question("q-dropped"), account::api::kReportQuestion, 3));
  ASSERT_TRUE(dropped);
  // Gives up the claim without sending; the row stays queued for the flush.
  dropped.reset();
  run(flush_report_outbox(port()));
  EXPECT_EQ(fake.requests("/v1/report-question").size(), 3u);
  EXPECT_TRUE(queued().empty());
}

}  // namespace
}  // namespace vexa::sync
