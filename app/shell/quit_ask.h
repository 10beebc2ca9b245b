#pragma once
// Quit asks the page first. The page's `window.kestrumQuitRequested()`
// answers true when it holds typed work not saved and has put its question
// to the user (on "Discard" the page ends the app itself, through
// process|exit); any other answer, an error, or no answer within `wait` (a
// page that hangs) lets Quit go on. An answer that comes after the wait
// gave up changes nothing.
#include <chrono>
#include <functional>

class QWebEnginePage;

void ask_page_before_quit(QWebEnginePage *page, std::chrono::milliseconds wait, std::function<void()> quit,
                          std::function<void()> page_asks);
