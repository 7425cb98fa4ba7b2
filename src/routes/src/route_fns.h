// The handlers of the route table, one per path, grouped by the screen they serve.
#pragma once

#include "vexa/routes/route_call.h"
#include "vexa/routes/route_reply.h"

namespace vexa::routes {

// Settings, first run, setup and active exam.
asio::awaitable<RouteReply> settings_route(RouteCall& call);
asio::awaitable<RouteReply> first_run_route(RouteCall& call);
asio::awaitable<RouteReply> setup_done_route(RouteCall& call);
asio::awaitable<RouteReply> first_run_done_route(RouteCall& call);
asio::awaitable<RouteReply> active_exam_route(RouteCall& call);
asio::awaitable<RouteReply> settings_save_route(RouteCall& call);

// Statistics and review reads.
asio::awaitable<RouteReply> home_route(RouteCall& call);
asio::awaitable<RouteReply> study_route(RouteCall& call);
asio::awaitable<RouteReply> analytics_route(RouteCall& call);
asio::awaitable<RouteReply> history_route(RouteCall& call);
asio::awaitable<RouteReply> session_route(RouteCall& call);
asio::awaitable<RouteReply> review_route(RouteCall& call);

// Flashcards.
asio::awaitable<RouteReply> flashcards_review_route(RouteCall& call);
asio::awaitable<RouteReply> flashcards_cram_route(RouteCall& call);
asio::awaitable<RouteReply> flashcards_grade_route(RouteCall& call);
asio::awaitable<RouteReply> flashcards_cram_round_route(RouteCall& call);

// The library: screen, own tests, operations, attempts and pictures.
asio::awaitable<RouteReply> library_screen_route(RouteCall& call);
asio::awaitable<RouteReply> library_test_route(RouteCall& call);
asio::awaitable<RouteReply> library_op_route(RouteCall& call);
asio::awaitable<RouteReply> library_test_finish_route(RouteCall& call);
asio::awaitable<RouteReply> library_image_route(RouteCall& call);

// Question and handout reports.
asio::awaitable<RouteReply> question_report_route(RouteCall& call);
asio::awaitable<RouteReply> handout_report_route(RouteCall& call);

// Quiz screen, start and answer, bookmarks and starred sessions.
asio::awaitable<RouteReply> quiz_view_route(RouteCall& call);
asio::awaitable<RouteReply> quiz_start_route(RouteCall& call);
asio::awaitable<RouteReply> quiz_answer_route(RouteCall& call);
asio::awaitable<RouteReply> bookmark_route(RouteCall& call);
asio::awaitable<RouteReply> session_star_route(RouteCall& call);
asio::awaitable<RouteReply> quiz_finish_route(RouteCall& call);
asio::awaitable<RouteReply> quiz_abandon_route(RouteCall& call);
asio::awaitable<RouteReply> quiz_resume_route(RouteCall& call);

// Routes the backend answers: announcements, credits, the tutor's conversation, operation,
// quiz and diagram calls, and the deletion of the account.
asio::awaitable<RouteReply> announcements_route(RouteCall& call);
asio::awaitable<RouteReply> credits_route(RouteCall& call);
asio::awaitable<RouteReply> tutor_conversation_route(RouteCall& call);
asio::awaitable<RouteReply> tutor_op_route(RouteCall& call);
asio::awaitable<RouteReply> tutor_quiz_route(RouteCall& call);
asio::awaitable<RouteReply> tutor_diagram_route(RouteCall& call);
asio::awaitable<RouteReply> delete_account_route(RouteCall& call);

// The tutor's home, the question beside a question-help chat, and asking about a question.
asio::awaitable<RouteReply> tutor_home_route(RouteCall& call);
asio::awaitable<RouteReply> ask_question_route(RouteCall& call);
asio::awaitable<RouteReply> tutor_ask_route(RouteCall& call);

// Handouts: the reader's activity ping; which handouts have a narrated episode.
asio::awaitable<RouteReply> handout_active_route(RouteCall& call);
asio::awaitable<RouteReply> handout_audio_index_route(RouteCall& call);

// Handouts: the reader, its marks, bookmarks and reading state, the index, notes and book.
asio::awaitable<RouteReply> handout_route(RouteCall& call);
asio::awaitable<RouteReply> handout_mark_route(RouteCall& call);
asio::awaitable<RouteReply> handout_reading_route(RouteCall& call);
asio::awaitable<RouteReply> handout_marks_route(RouteCall& call);
asio::awaitable<RouteReply> handout_bookmark_route(RouteCall& call);
asio::awaitable<RouteReply> handouts_index_route(RouteCall& call);
asio::awaitable<RouteReply> handouts_book_route(RouteCall& call);

// Duels: state, ladder, a match's question and its actions.
asio::awaitable<RouteReply> duel_state_route(RouteCall& call);
asio::awaitable<RouteReply> duel_ladder_route(RouteCall& call);
asio::awaitable<RouteReply> duel_question_route(RouteCall& call);
asio::awaitable<RouteReply> duel_action_route(RouteCall& call);

// Bayanihan, the community catalogue: the screen, one listing, and the catalogue's changes.
asio::awaitable<RouteReply> bayanihan_route(RouteCall& call);
asio::awaitable<RouteReply> bayanihan_listing_route(RouteCall& call);
asio::awaitable<RouteReply> bayanihan_get_route(RouteCall& call);
asio::awaitable<RouteReply> bayanihan_publish_route(RouteCall& call);
asio::awaitable<RouteReply> bayanihan_unpublish_route(RouteCall& call);
asio::awaitable<RouteReply> bayanihan_report_route(RouteCall& call);

}  // namespace vexa::routes
