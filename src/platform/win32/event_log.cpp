// The Windows Event Log over wevtapi. Rendered values are copied out of Windows' buffer
// into EVT_VARIANTs of our own.
#include "platform/event_log.hpp"
#include "platform/win32/common.hpp"

#include <winevt.h>

#include <vector>

namespace kelvane::platform {

namespace {

::EVT_HANDLE to_evt(EVT_HANDLE h) { return reinterpret_cast<::EVT_HANDLE>(h.value); }
EVT_HANDLE from_evt(::EVT_HANDLE h) { return EVT_HANDLE{reinterpret_cast<std::uintptr_t>(h)}; }

EVT_VARIANT copy_value(const ::EVT_VARIANT& v) {
    EVT_VARIANT out;
    switch (v.Type & EVT_VARIANT_TYPE_MASK) {
    case ::EvtVarTypeString:
        out.Type = EvtVarTypeString;
        if (v.StringVal) {
            const auto* s = reinterpret_cast<const char16_t*>(v.StringVal);
            out.text = std::u16string(s);
        }
        break;
    case ::EvtVarTypeUInt16:
        out.Type = EvtVarTypeUInt16;
        out.number = v.UInt16Val;
        break;
    case ::EvtVarTypeUInt32:
        out.Type = EvtVarTypeUInt32;
        out.number = v.UInt32Val;
        break;
    case ::EvtVarTypeUInt64:
        out.Type = EvtVarTypeUInt64;
        out.number = v.UInt64Val;
        break;
    case ::EvtVarTypeFileTime:
        out.Type = EvtVarTypeFileTime;
        out.number = v.FileTimeVal;
        break;
    case ::EvtVarTypeBoolean:
        out.Type = EvtVarTypeBoolean;
        out.number = v.BooleanVal ? 1 : 0;
        break;
    default: break;  // types the program does not read stay null
    }
    return out;
}

}  // namespace

EVT_HANDLE EvtQuery(EVT_HANDLE session, std::string_view path, std::string_view query, DWORD flags, DWORD* error) {
    const std::wstring p = win32::wide(path), q = win32::wide(query);
    ::EVT_HANDLE h = ::EvtQuery(to_evt(session), p.c_str(), q.c_str(), flags);
    if (!h && error) *error = ::GetLastError();
    return from_evt(h);
}

EVT_HANDLE EvtCreateRenderContext(const std::vector<std::string>& value_paths, DWORD flags) {
    std::vector<std::wstring> wide;
    for (const auto& p : value_paths) wide.push_back(win32::wide(p));
    std::vector<LPCWSTR> ptrs;
    for (const auto& w : wide) ptrs.push_back(w.c_str());
    return from_evt(::EvtCreateRenderContext(static_cast<::DWORD>(ptrs.size()), ptrs.data(), flags));
}

bool EvtNext(EVT_HANDLE result_set, DWORD wanted, std::vector<EVT_HANDLE>& events, DWORD timeout_ms, DWORD flags) {
    events.clear();
    std::vector<::EVT_HANDLE> got(wanted);
    ::DWORD returned = 0;
    if (!::EvtNext(to_evt(result_set), wanted, got.data(), timeout_ms, flags, &returned)) return false;
    for (::DWORD i = 0; i < returned; ++i) events.push_back(from_evt(got[i]));
    return !events.empty();
}

DWORD EvtRender(EVT_HANDLE context, EVT_HANDLE event, DWORD flags, DWORD buffer_size, std::vector<EVT_VARIANT>& values,
                DWORD* buffer_used, DWORD* property_count) {
    values.clear();
    // One buffer per thread, grown to the largest size asked for (whole 8-byte units).
    thread_local std::vector<std::uint64_t> buffer;
    if (buffer.size() * 8 < buffer_size) buffer.resize((buffer_size + 7) / 8);
    ::DWORD used = 0, count = 0;
    const BOOL ok = ::EvtRender(to_evt(context), to_evt(event), flags, buffer_size, buffer.data(), &used, &count);
    if (buffer_used) *buffer_used = used;
    if (property_count) *property_count = count;
    if (!ok) return ::GetLastError();
    const auto* v = reinterpret_cast<const ::EVT_VARIANT*>(buffer.data());
    for (::DWORD i = 0; i < count; ++i) values.push_back(copy_value(v[i]));
    return 0;
}

bool EvtClose(EVT_HANDLE handle) { return ::EvtClose(to_evt(handle)) != FALSE; }

EVT_HANDLE EvtOpenChannelConfig(EVT_HANDLE session, std::string_view channel, DWORD flags) {
    const std::wstring c = win32::wide(channel);
    return from_evt(::EvtOpenChannelConfig(to_evt(session), c.c_str(), flags));
}

bool EvtGetChannelConfigProperty(EVT_HANDLE config, DWORD property_id, DWORD flags, DWORD buffer_size,
                                 EVT_VARIANT* value, DWORD* buffer_used) {
    std::vector<std::uint64_t> buffer((buffer_size + 7) / 8 + 1);
    ::DWORD used = 0;
    const BOOL ok =
        ::EvtGetChannelConfigProperty(to_evt(config), static_cast<::EVT_CHANNEL_CONFIG_PROPERTY_ID>(property_id), flags,
                                      buffer_size, reinterpret_cast<::PEVT_VARIANT>(buffer.data()), &used);
    if (buffer_used) *buffer_used = used;
    if (!ok || !value) return false;
    *value = copy_value(*reinterpret_cast<const ::EVT_VARIANT*>(buffer.data()));
    return true;
}

}  // namespace kelvane::platform
