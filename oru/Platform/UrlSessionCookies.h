#pragma once
// A URL session that never sends a cookie and never keeps one a reply sets:
// for fetches from the service's web site that must not carry the person's
// account with them. Call it before the session's first exchange; it lasts
// for the session's life.
class UrlSession;

void refuseCookies(UrlSession &session);
