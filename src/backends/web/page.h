/*
 * Declares the C-linkage calls through which the C++ backend reaches the page's JavaScript for
 * canvas, clock, text and sharing.
 */
#pragma once
// The page functions of library_zanmora.js. Returned strings are malloc'd.

extern "C" {
void zw_page_init();
void zw_viewport(int* out);
void zw_place_canvas(int pixelW, int pixelH, int cssW, int cssH, int turned);
char* zw_language();
char* zw_origin();
// Callers pass nine ints: year down to millisecond, weekday, UTC offset.
void zw_local_time(double epochMs, int* out);
double zw_epoch_from_local(int y, int mo, int d, int h, int mi, int s, int ms);
void zw_open_url(const char* url);
// 1 shared, 2 copied, otherwise unavailable.
int zw_share(const char* text);
void zw_text_begin(const char* text);
void zw_text_set(const char* text);
void zw_text_end();
int zw_notify(const char* title, const char* body);
void zw_notifications_wanted();
void zw_lock_orientation(int landscape);
void zw_first_frame();
void zw_console_error(const char* msg);
}
