/*
 * Keeps the single process-wide notifier, built on first use, alive.
 */
#include "oru/Interface/ChatWindow/ChatErrands.h"

ChatErrandsNotice &ChatErrandsNotice::shared()
{
    static ChatErrandsNotice notice;
    return notice;
}
