-- SPDX-License-Identifier: MIT
-- korvane.lua: a Wireshark and tshark dissector for the KORVANE printer
-- protocol, the messages between the host library and a retransfer card
-- printer.
--
-- Load it for one run:
--     tshark -X lua_script:tools/wireshark/korvane.lua -r capture.pcap
-- or for good, by copying it into Wireshark's personal Lua plug-in folder
-- (Help > About Wireshark > Folders > Personal Lua Plugins).
--
-- It registers on TCP 50700 (main channel), 50702 (secured channel), 50703
-- (auxiliary channel) and UDP 50701 (datagram channel and discovery); the
-- ports can be changed under Preferences > Protocols > KORVANE. Streams are
-- cut into messages by the header's length word, so a message spread over
-- many segments, or several messages in one segment, decode as whole
-- messages.
--
-- Every message opens with a 16-byte header (the keep-alive is its first 8
-- bytes alone), all integers big-endian:
--     byte 0       class: F0 command, F1 command reply, F2 control,
--                  F3 control reply
--     bytes 1-2    code within the class
--     byte 3       0
--     bytes 4-7    length word: (message bytes - 8) / 4
--     bytes 8-11   printer to host: status word; host to printer: bytes
--                  8-10 zero, byte 11 an option byte
--     bytes 12-15  sequence number
--
-- Display-filter fields (all under "korvane."; `tshark -G fields | grep
-- korvane` lists them with their types):
--     korvane.class, .code, .zero, .length, .status, .option, .seq
--     korvane.message         the message's name, e.g. "LoadCard"
--     korvane.direction       "host to printer" or "printer to host"
--     korvane.request_in      (answers) the frame of the command answered
--     korvane.response_in     (commands) the frame of the answer
--     korvane.time            (answers) seconds since the command
--     korvane.reply_kind      the ReplyKind that P_CheckReply stores
--     korvane.check_result    the result that P_CheckReply returns,
--                             korvane.check_result_name its name
--     korvane.status_name     the status word's meaning, where known
--     korvane.unit.*          unit commands: op, param_length, params,
--                             flags, bit4, bit7, position, rezero_mode,
--                             ic_first, ic_second, bit5, film_field,
--                             planes (and planes.N), value
--     korvane.mg.*            magnetic stripe: track1_code, track2_code,
--                             track3_code, count, track_code, char_set,
--                             char_count, encoded, characters,
--                             result_byte, byte3, entries
--     korvane.transfer.*      image planes and look-up tables: plane,
--                             flag, space_length, data_length, data
--     korvane.item.*          request lists: count, id
--     korvane.setting.*       setting values and setting answers: id,
--                             item_length, data_length, value
--     korvane.job.*           print job: time, text1, text2
--     korvane.password.*      type, value (hidden unless the preference
--                             "Show password values" is on)
--     korvane.secure.*        secured exchanges: op, block_length,
--                             plain_length, checksum, enciphered,
--                             id_length, key
--     korvane.log.*           log data: length, data
--     korvane.info.*          PrinterInfo: identity, model, serial,
--                             firmware, layout, channels, address, raw
--     korvane.connect_result  what P_Connect returns for an acceptance
--     korvane.goahead         what P_CheckGoAhead returns for a go-ahead
--     korvane.body            bytes that the protocol does not lay out
-- Expert information (filter with `_ws.expert` or korvane.malformed.*):
--     korvane.malformed.short, .length, .class, .code, .tracks, .field
--     korvane.bad_reply, korvane.error_reply, korvane.receive_cut,
--     korvane.internal (a fault of this dissector itself)

local korvane = Proto("korvane", "KORVANE printer protocol")

local HEADER = 16
local KEEP_ALIVE = 8
local RECEIVE_CAPACITY = 512
-- Stream messages announcing more than this are taken as garbage: the
-- reassembly would otherwise wait for gigabytes that never come.
local LARGEST_MESSAGE = 16 * 1024 * 1024

local MSG_COMMAND, MSG_COMMAND_REPLY, MSG_CONTROL, MSG_CONTROL_REPLY = 0xF0, 0xF1, 0xF2, 0xF3

local class_names = {
    [MSG_COMMAND] = "MSG_COMMAND",
    [MSG_COMMAND_REPLY] = "MSG_COMMAND_REPLY",
    [MSG_CONTROL] = "MSG_CONTROL",
    [MSG_CONTROL_REPLY] = "MSG_CONTROL_REPLY",
}

local code_names = {
    [MSG_COMMAND] = {
        [1] = "UnitCommand", [2] = "ImageOut", [3] = "LUTOut", [4] = "SettingRequest",
        [5] = "PropertyRequest", [6] = "StatusRequest", [7] = "LogDataRequest",
        [8] = "SettingValues", [9] = "PasswordSet", [10] = "SettingRequest (second form)",
        [11] = "SecureCommand",
    },
    [MSG_COMMAND_REPLY] = {
        [2] = "ErrorReply", [3] = "UnitAnswer", [4] = "SettingsAnswer", [5] = "PropertiesAnswer",
        [6] = "StatusAnswer", [7] = "LogDataAnswer", [8] = "SecuredAnswer",
    },
    [MSG_CONTROL] = {
        [1] = "KeepAlive", [2] = "WhoAreYou", [3] = "PrintJob", [4] = "QueryQueueStatus",
    },
    [MSG_CONTROL_REPLY] = {
        [1] = "ConnectionRefused", [2] = "ConnectionAccepted", [3] = "GoAhead (2)",
        [4] = "GoAhead (1)", [5] = "PrinterInfo", [6] = "ControlAnswer",
    },
}

local unit_op_names = {
    [1] = "TestUnitReady", [2] = "ReadPosition", [3] = "RezeroUnit", [4] = "LoadCard",
    [5] = "MoveCard", [6] = "PrintOnFilm", [7] = "PrintOnCard", [8] = "ReadMG", [9] = "WriteMG",
    [10] = "ICControl", [11] = "SecurityPrint",
}

local reply_kind_names = {
    [0] = "REPLY_KIND_BARE (header alone)",
    [1] = "REPLY_KIND_SETTINGS",
    [2] = "REPLY_KIND_PROPERTIES",
    [3] = "REPLY_KIND_STATUS",
    [4] = "REPLY_KIND_UNIT_READY",
    [5] = "REPLY_KIND_MAGNETIC_READ",
    [6] = "REPLY_KIND_CONTROL_ANSWER",
    [7] = "REPLY_KIND_PRINTER_INFO",
    [8] = "REPLY_KIND_LOG_DATA",
    [9] = "REPLY_KIND_SECURED",
}

local RC_OK, RC_ERROR_REPLY, RC_BAD_REPLY = 0, -1, -6
local check_result_names = {
    [RC_OK] = "RC_OK",
    [1] = "1 (a non-zero status word)",
    [RC_ERROR_REPLY] = "RC_ERROR_REPLY",
    [RC_BAD_REPLY] = "RC_BAD_REPLY",
}

-- Status words that the library itself knows (the busy conditions that the
-- confirmed exchange answers with a resend) and those of the bundled
-- simulator's error replies.
local status_names = {
    [0x00000000] = "no condition",
    [0x0002D300] = "busy (the confirmed exchange resends)",
    [0x0002D400] = "busy (the confirmed exchange resends)",
    [0x0002D500] = "busy (the confirmed exchange resends)",
    [0x0004F800] = "busy (the confirmed exchange resends)",
    [0x00023A00] = "not ready: no card in the printer (simulator)",
    [0x00052000] = "unknown operation (simulator)",
    [0x00052400] = "a field out of range or malformed (simulator)",
    [0x00080001] = "setting refused (simulator)",
    [0x00090001] = "password refused (simulator)",
}

local function status_name(status)
    local name = status_names[status]
    if name then return name end
    if math.floor(status / 65536) == 0x0006 then return "busy (the confirmed exchange resends)" end
    return nil
end

local plane_names = {
    [1] = "plane 1", [2] = "plane 2", [4] = "plane 4", [8] = "plane 8", [32] = "plane 32", [64] = "plane 64",
}

local password_type_names = {
    [0] = "type 0 (short value)", [1] = "type 1 (no value)", [3] = "type 3 (short value)",
    [4] = "type 4 (no value)", [7] = "type 7 (long value)",
}

local secure_op_names = {
    [1] = "session key request", [2] = "lock function 0x20", [3] = "lock function 0x21",
    [4] = "lock function 0x22", [5] = "lock function 0x23", [20] = "vendor identification request",
}

-- Magnetic track codes: slot, character set (bits) and maximum characters.
local track_codes = {
    [0x07] = {1, 7, 69}, [0x16] = {1, 6, 76}, [0x17] = {1, 7, 69}, [0x18] = {1, 6, 79},
    [0x24] = {2, 4, 37}, [0x34] = {3, 4, 104}, [0x36] = {3, 6, 79}, [0x37] = {3, 7, 69},
}
local track_code_names = { [0] = "not used" }
for code, t in pairs(track_codes) do
    track_code_names[code] = string.format("track %d, %d-bit, at most %d characters", t[1], t[2], t[3])
end

local goahead_names = { [1] = "1 (code 4)", [2] = "2 (code 3)" }

---------------------------------------------------------------------------
-- Fields

local f = korvane.fields
f.class = ProtoField.uint8("korvane.class", "Class", base.HEX, class_names)
f.code = ProtoField.uint16("korvane.code", "Code", base.DEC)
f.message = ProtoField.string("korvane.message", "Message")
f.direction = ProtoField.string("korvane.direction", "Direction")
f.zero = ProtoField.uint8("korvane.zero", "Zero byte", base.HEX)
f.length = ProtoField.uint32("korvane.length", "Length word", base.DEC)
f.status = ProtoField.uint32("korvane.status", "Status word", base.HEX)
f.status_name = ProtoField.string("korvane.status_name", "Status meaning")
f.option = ProtoField.uint8("korvane.option", "Option byte", base.HEX)
f.seq = ProtoField.uint32("korvane.seq", "Sequence number", base.HEX)
f.request_in = ProtoField.framenum("korvane.request_in", "Answer to the command in frame", base.NONE, frametype.REQUEST)
f.response_in = ProtoField.framenum("korvane.response_in", "Answered in frame", base.NONE, frametype.RESPONSE)
f.time = ProtoField.relative_time("korvane.time", "Time since the command")
f.reply_kind = ProtoField.uint32("korvane.reply_kind", "ReplyKind", base.DEC, reply_kind_names)
f.check_result = ProtoField.int32("korvane.check_result", "P_CheckReply result", base.DEC)
f.check_result_name = ProtoField.string("korvane.check_result_name", "P_CheckReply result name")
f.connect_result = ProtoField.uint8("korvane.connect_result", "P_Connect result", base.DEC,
    { [0] = "RC_OK (accepted)", [1] = "1 (refused)" })
f.goahead = ProtoField.uint8("korvane.goahead", "P_CheckGoAhead result", base.DEC, goahead_names)
f.body = ProtoField.bytes("korvane.body", "Body")

f.unit_op = ProtoField.uint8("korvane.unit.op", "Operation", base.DEC, unit_op_names)
f.unit_param_length = ProtoField.uint8("korvane.unit.param_length", "Parameter length", base.DEC)
f.unit_params = ProtoField.bytes("korvane.unit.params", "Parameters")
f.unit_flags = ProtoField.uint8("korvane.unit.flags", "Flag byte", base.HEX)
f.unit_bit4 = ProtoField.bool("korvane.unit.bit4", "Bit-4 flag", 8, nil, 0x10)
f.unit_bit5 = ProtoField.bool("korvane.unit.bit5", "Bit-5 flag", 8, nil, 0x20)
f.unit_bit7 = ProtoField.bool("korvane.unit.bit7", "Bit-7 flag", 8, nil, 0x80)
f.unit_rezero = ProtoField.uint8("korvane.unit.rezero_mode", "Rezero mode", base.HEX, nil, 0x1F)
f.unit_ic_first = ProtoField.bool("korvane.unit.ic_first", "First switch", 8, nil, 0x10)
f.unit_ic_second = ProtoField.bool("korvane.unit.ic_second", "Second switch", 8, nil, 0x40)
f.unit_film_field = ProtoField.uint8("korvane.unit.film_field", "Two-bit field", base.DEC, nil, 0x03)
f.unit_position = ProtoField.uint8("korvane.unit.position", "Position code", base.DEC)
f.unit_planes = ProtoField.uint8("korvane.unit.planes", "Planes", base.HEX)
for _, bitv in ipairs({1, 2, 4, 8, 32, 64}) do
    f["unit_plane_" .. bitv] = ProtoField.bool("korvane.unit.planes." .. bitv, "Plane " .. bitv, 8, nil, bitv)
end
f.unit_value = ProtoField.uint8("korvane.unit.value", "Value", base.DEC)

f.mg_track1 = ProtoField.uint8("korvane.mg.track1_code", "Track-1 code", base.HEX, track_code_names)
f.mg_track2 = ProtoField.uint8("korvane.mg.track2_code", "Track-2 code", base.HEX, track_code_names)
f.mg_track3 = ProtoField.uint8("korvane.mg.track3_code", "Track-3 code", base.HEX, track_code_names)
f.mg_count = ProtoField.uint8("korvane.mg.count", "Number of tracks", base.DEC)
f.mg_track_code = ProtoField.uint8("korvane.mg.track_code", "Track code", base.HEX, track_code_names)
f.mg_char_set = ProtoField.uint8("korvane.mg.char_set", "Character set (bits)", base.DEC)
f.mg_char_count = ProtoField.uint8("korvane.mg.char_count", "Character count", base.DEC)
f.mg_encoded = ProtoField.bytes("korvane.mg.encoded", "Encoded characters")
f.mg_characters = ProtoField.string("korvane.mg.characters", "Characters")
f.mg_result_byte = ProtoField.uint8("korvane.mg.result_byte", "Result byte (payload byte 2)", base.HEX)
f.mg_byte1 = ProtoField.uint8("korvane.mg.byte1", "Payload byte 1 (not passed on)", base.HEX)
f.mg_byte3 = ProtoField.uint8("korvane.mg.byte3", "Payload byte 3 (must be 0)", base.HEX)
f.mg_entries = ProtoField.uint8("korvane.mg.entries", "Number of entries", base.DEC)

f.transfer_plane = ProtoField.uint8("korvane.transfer.plane", "Plane code", base.DEC, plane_names)
f.transfer_flag = ProtoField.uint8("korvane.transfer.flag", "Flag byte", base.HEX)
f.transfer_space = ProtoField.uint32("korvane.transfer.space_length", "Space length", base.DEC)
f.transfer_length = ProtoField.uint32("korvane.transfer.data_length", "Data length", base.DEC)
f.transfer_data = ProtoField.bytes("korvane.transfer.data", "Data")

f.item_count = ProtoField.uint32("korvane.item.count", "Items", base.DEC)
f.item_id = ProtoField.uint8("korvane.item.id", "Item identifier", base.HEX)

f.setting_id = ProtoField.uint8("korvane.setting.id", "Identifier", base.HEX)
f.setting_item_length = ProtoField.uint8("korvane.setting.item_length", "Item length", base.DEC)
f.setting_data_length = ProtoField.uint8("korvane.setting.data_length", "Data length", base.DEC)
f.setting_value = ProtoField.bytes("korvane.setting.value", "Value")

f.job_time = ProtoField.string("korvane.job.time", "Host's local time")
f.job_text1 = ProtoField.string("korvane.job.text1", "First job text")
f.job_text2 = ProtoField.string("korvane.job.text2", "Second job text")

f.password_type = ProtoField.uint8("korvane.password.type", "Password type", base.DEC, password_type_names)
f.password_value = ProtoField.bytes("korvane.password.value", "Password value")
f.password_hidden = ProtoField.string("korvane.password.hidden", "Password value")

f.secure_op = ProtoField.uint8("korvane.secure.op", "Secured operation", base.DEC, secure_op_names)
f.secure_block_length = ProtoField.uint32("korvane.secure.block_length", "Data block length", base.DEC)
f.secure_plain_length = ProtoField.uint8("korvane.secure.plain_length", "Plaintext length", base.DEC)
f.secure_checksum = ProtoField.uint32("korvane.secure.checksum", "Checksum", base.HEX)
f.secure_enciphered = ProtoField.bytes("korvane.secure.enciphered", "Enciphered bytes")
f.secure_id_length = ProtoField.uint8("korvane.secure.id_length", "Identification length", base.DEC)
f.secure_key = ProtoField.bytes("korvane.secure.key", "Enciphered session key")

f.log_length = ProtoField.uint32("korvane.log.length", "Log data length", base.DEC)
f.log_data = ProtoField.bytes("korvane.log.data", "Log data")

f.info_raw = ProtoField.bytes("korvane.info.raw", "PrinterInfo")
f.info_identity = ProtoField.bytes("korvane.info.identity", "Identity bytes (14-27)")
f.info_model = ProtoField.string("korvane.info.model", "Model")
f.info_serial = ProtoField.string("korvane.info.serial", "Serial")
f.info_firmware = ProtoField.string("korvane.info.firmware", "Firmware")
f.info_layout = ProtoField.uint16("korvane.info.layout", "Layout version", base.DEC)
f.info_channels = ProtoField.uint16("korvane.info.channels", "Channels", base.HEX)
f.info_address = ProtoField.ipv6("korvane.info.address", "First address")

---------------------------------------------------------------------------
-- Expert information

local e = {
    short = ProtoExpert.new("korvane.malformed.short", "Message under 16 bytes",
        expert.group.MALFORMED, expert.severity.ERROR),
    length = ProtoExpert.new("korvane.malformed.length", "Length word does not match the message",
        expert.group.MALFORMED, expert.severity.ERROR),
    class = ProtoExpert.new("korvane.malformed.class", "Unknown message class",
        expert.group.MALFORMED, expert.severity.ERROR),
    code = ProtoExpert.new("korvane.malformed.code", "Unknown code in this class",
        expert.group.MALFORMED, expert.severity.WARN),
    tracks = ProtoExpert.new("korvane.malformed.tracks", "Magnetic track entries run past the payload",
        expert.group.MALFORMED, expert.severity.ERROR),
    field = ProtoExpert.new("korvane.malformed.field", "A field runs past the message or holds an impossible value",
        expert.group.MALFORMED, expert.severity.ERROR),
    bad_reply = ProtoExpert.new("korvane.bad_reply", "P_CheckReply refuses this message (RC_BAD_REPLY)",
        expert.group.PROTOCOL, expert.severity.WARN),
    error_reply = ProtoExpert.new("korvane.error_reply", "Error reply",
        expert.group.RESPONSE_CODE, expert.severity.NOTE),
    receive_cut = ProtoExpert.new("korvane.receive_cut", "Longer than the library's 512-byte receive",
        expert.group.PROTOCOL, expert.severity.WARN),
    internal = ProtoExpert.new("korvane.internal", "Dissector fault",
        expert.group.MALFORMED, expert.severity.ERROR),
}
korvane.experts = { e.short, e.length, e.class, e.code, e.tracks, e.field, e.bad_reply, e.error_reply,
                    e.receive_cut, e.internal }

---------------------------------------------------------------------------
-- Preferences

local DEFAULT_PORTS = { main = 50700, datagram = 50701, secure = 50702, aux = 50703 }
korvane.prefs.main_port = Pref.uint("Main channel TCP port", DEFAULT_PORTS.main, "SessionKind 0")
korvane.prefs.datagram_port = Pref.uint("Datagram channel UDP port", DEFAULT_PORTS.datagram,
    "SessionKind 1 and discovery")
korvane.prefs.secure_port = Pref.uint("Secured channel TCP port", DEFAULT_PORTS.secure, "SessionKind 2")
korvane.prefs.aux_port = Pref.uint("Auxiliary channel TCP port", DEFAULT_PORTS.aux, "SessionKind 3")
korvane.prefs.show_passwords = Pref.bool("Show password values", false,
    "Show the values of password messages instead of hiding them")

---------------------------------------------------------------------------
-- Helpers

-- Adds an expert item to `tree`; `text` replaces the expert's own text.
local function expert_add(tree, which, text)
    if text then tree:add_proto_expert_info(which, text) else tree:add_proto_expert_info(which) end
end

-- Whether `n` bytes from `offset` lie inside `tvb` (a range that does not
-- would raise a Lua error).
local function fits(tvb, offset, n)
    return offset >= 0 and n >= 0 and offset + n <= tvb:len()
end

local band = (bit32 and bit32.band) or bit.band

local function decode_character(bits, byte)
    if bits == 6 then return band(byte, 0x3F) + 0x20 end
    if bits == 4 then return band(byte, 0x0F) + 0x30 end
    return band(byte, 0x7F)
end

-- Characters shown as text: printable ASCII as it is, others as \xNN.
local function printable(codes)
    local out = {}
    for _, c in ipairs(codes) do
        if c >= 0x20 and c < 0x7F and c ~= 0x5C then out[#out + 1] = string.char(c)
        else out[#out + 1] = string.format("\\x%02X", c) end
    end
    return table.concat(out)
end

-- A NUL-padded ASCII field as text.
local function ascii_field(range)
    local s = range:raw()
    local nul = s:find("\0", 1, true)
    if nul then s = s:sub(1, nul - 1) end
    return s
end

local function is_request_class(cls) return cls == MSG_COMMAND or cls == MSG_CONTROL end
local function is_reply_class(cls) return cls == MSG_COMMAND_REPLY or cls == MSG_CONTROL_REPLY end

---------------------------------------------------------------------------
-- Request and answer matching by sequence number. The host side of a
-- conversation (the sender of commands) and the sequence number make the
-- key; the answer is linked to the latest earlier command with that key.

local requests = {}     -- key -> list of { frame, time, op, answer }
local matched = {}      -- "frame:offset" -> the request record an answer matched
local seen = {}         -- "frame:offset" -> the request record a command made

local function conversation_key(pinfo, cls, seq)
    local host, hostPort
    if is_request_class(cls) then host, hostPort = tostring(pinfo.src), pinfo.src_port
    else host, hostPort = tostring(pinfo.dst), pinfo.dst_port end
    -- Datagrams go to a broadcast or group address and come back from the
    -- printer: key them by the host alone.
    local transport = tostring(pinfo.port_type)
    return host .. "|" .. tostring(hostPort) .. "|" .. tostring(transport) .. "|" .. string.format("%08X", seq)
end

local function record_request(pinfo, offset, cls, seq, info)
    local id = pinfo.number .. ":" .. offset
    local r = seen[id]
    if not r then
        r = { frame = pinfo.number, time = pinfo.rel_ts, info = info }
        seen[id] = r
        local key = conversation_key(pinfo, cls, seq)
        requests[key] = requests[key] or {}
        table.insert(requests[key], r)
    end
    return r
end

local function match_answer(pinfo, offset, cls, seq)
    local id = pinfo.number .. ":" .. offset
    local r = matched[id]
    if r == nil and not pinfo.visited then
        local list = requests[conversation_key(pinfo, cls, seq)]
        if list then
            for i = #list, 1, -1 do
                if list[i].frame <= pinfo.number then r = list[i]; break end
            end
        end
        matched[id] = r or false
        if r and not r.answer then r.answer = pinfo.number end
    end
    return r or nil
end

---------------------------------------------------------------------------
-- PrinterInfo (104 bytes): the library reads only the identity bytes
-- 14-27; the bundled simulator lays out the rest as its header says.

local function dissect_printer_info(tvb, offset, tree)
    if not fits(tvb, offset, 104) then
        expert_add(tree, e.field, "PrinterInfo shorter than 104 bytes")
        return
    end
    local t = tree:add(f.info_raw, tvb(offset, 104))
    t:add(f.info_identity, tvb(offset + 14, 14))
    t:add(f.info_model, tvb(offset, 14), ascii_field(tvb(offset, 14)))
    t:add(f.info_serial, tvb(offset + 14, 14), ascii_field(tvb(offset + 14, 14)))
    local layout = tvb(offset + 44, 2):uint()
    if layout == 1 then
        t:add(f.info_firmware, tvb(offset + 28, 16), ascii_field(tvb(offset + 28, 16)))
        t:add(f.info_layout, tvb(offset + 44, 2))
        t:add(f.info_channels, tvb(offset + 46, 2))
        t:add(f.info_address, tvb(offset + 48, 16))
    end
    t:append_text(" (" .. ascii_field(tvb(offset + 14, 14)) .. ")")
end

---------------------------------------------------------------------------
-- Host to printer

local function dissect_unit(tvb, tree, size, info)
    if size < 20 then
        expert_add(tree, e.short, "A unit command is at least 20 bytes")
        return
    end
    local op = tvb(16, 1):uint()
    info.op = op
    info.name = unit_op_names[op] or ("unit operation " .. op)
    local t = tree:add(f.unit_op, tvb(16, 1))
    if not unit_op_names[op] then expert_add(t, e.code, "Unknown unit operation " .. op) end
    local plen = tvb(17, 1):uint()
    tree:add(f.unit_param_length, tvb(17, 1))
    if 18 + plen > size then
        expert_add(tree, e.field, "Parameter length runs past the message")
        plen = size - 18
    end
    local p = tree:add(f.unit_params, tvb(18, plen))
    local b18 = tvb(18, 1)
    local function planes(range)
        local pt = p:add(f.unit_planes, range)
        for _, bitv in ipairs({1, 2, 4, 8, 32, 64}) do pt:add(f["unit_plane_" .. bitv], range) end
    end
    if op == 1 or op == 2 then
        -- no parameters
    elseif op == 3 then
        p:add(f.unit_rezero, b18)
    elseif op == 4 or op == 5 then
        local ft = p:add(f.unit_flags, b18)
        ft:add(f.unit_bit4, b18)
        ft:add(f.unit_bit7, b18)
        p:add(f.unit_position, tvb(19, 1))
        info.detail = "position " .. tvb(19, 1):uint()
    elseif op == 6 or op == 11 then
        local ft = p:add(f.unit_flags, b18)
        ft:add(f.unit_bit5, b18)
        if op == 6 then ft:add(f.unit_film_field, b18) end
        planes(tvb(19, 1))
        info.detail = string.format("planes 0x%02X", tvb(19, 1):uint())
    elseif op == 7 then
        if fits(tvb, 18, 3) and size >= 24 then
            local ft = p:add(f.unit_flags, b18)
            ft:add(f.unit_bit4, b18)
            ft:add(f.unit_bit5, b18)
            p:add(f.unit_position, tvb(19, 1))
            p:add(f.unit_value, tvb(20, 1))
            info.detail = "position " .. tvb(19, 1):uint()
        else
            expert_add(p, e.field, "PrintOnCard takes the 24-byte form")
        end
    elseif op == 8 then
        if size >= 24 then
            p:add(f.mg_track1, tvb(19, 1))
            p:add(f.mg_track2, tvb(20, 1))
            p:add(f.mg_track3, tvb(21, 1))
            info.detail = string.format("tracks 0x%02X 0x%02X 0x%02X", tvb(19, 1):uint(), tvb(20, 1):uint(),
                tvb(21, 1):uint())
        else
            expert_add(p, e.field, "ReadMG takes the 24-byte form")
        end
    elseif op == 9 then
        local count = tvb(19, 1):uint()
        p:add(f.mg_count, tvb(19, 1))
        local pos = 20
        local shown = {}
        for n = 1, count do
            if not fits(tvb, pos, 2) or pos + 2 > size then
                expert_add(p, e.tracks, "Track entry " .. n .. " runs past the message")
                break
            end
            local code = tvb(pos, 1):uint()
            local len = tvb(pos + 1, 1):uint()
            if pos + 2 + len > size then
                expert_add(p, e.tracks, "Characters of track entry " .. n .. " run past the message")
                break
            end
            local known = track_codes[code]
            local bits = known and known[2] or 7
            local et = p:add(tvb(pos, 2 + len), "Track entry " .. n)
            local ct = et:add(f.mg_track_code, tvb(pos, 1))
            if not known then expert_add(ct, e.field, "Not a track code of any slot") end
            et:add(f.mg_char_set, tvb(pos, 1), bits)
            et:add(f.mg_char_count, tvb(pos + 1, 1))
            if len > 0 then
                et:add(f.mg_encoded, tvb(pos + 2, len))
                local codes = {}
                for i = 0, len - 1 do codes[#codes + 1] = decode_character(bits, tvb(pos + 2 + i, 1):uint()) end
                local text = printable(codes)
                et:add(f.mg_characters, tvb(pos + 2, len), text)
                shown[#shown + 1] = text
            end
            pos = pos + 2 + len
        end
        info.detail = table.concat(shown, " | ")
    elseif op == 10 then
        local ft = p:add(f.unit_flags, b18)
        ft:add(f.unit_ic_first, b18)
        ft:add(f.unit_ic_second, b18)
    end
end

local function dissect_transfer(tvb, tree, size, info)
    if size < 28 then
        expert_add(tree, e.short, "A data transfer is at least 28 bytes")
        return
    end
    tree:add(f.transfer_plane, tvb(16, 1))
    tree:add(f.transfer_flag, tvb(17, 1))
    local st = tree:add(f.transfer_space, tvb(20, 4))
    if tvb(20, 4):uint() ~= size - 24 then expert_add(st, e.field, "Space length is not the message size less 24") end
    local n = tvb(24, 4):uint()
    local lt = tree:add(f.transfer_length, tvb(24, 4))
    info.detail = string.format("plane %d, %d bytes", tvb(16, 1):uint(), n)
    if 28 + n > size then
        expert_add(lt, e.field, "Data length runs past the message")
        n = size - 28
    end
    if n > 0 then tree:add(f.transfer_data, tvb(28, n)) end
end

local function dissect_info_request(tvb, tree, size, info)
    local count = math.floor((size - HEADER) / 4)
    tree:add(f.item_count, tvb(4, 4), count)
    local ids = {}
    for i = 0, count - 1 do
        tree:add(f.item_id, tvb(HEADER + 4 * i, 1))
        ids[#ids + 1] = string.format("0x%02X", tvb(HEADER + 4 * i, 1):uint())
    end
    info.detail = "items " .. table.concat(ids, " ")
end

-- SettingValueItem list from `offset` to `limit`; true when it parses.
local function dissect_setting_items(tvb, tree, offset, limit, check)
    local pos, ids = offset, {}
    while pos < limit do
        if pos + 3 > limit then
            if check then expert_add(tree, e.field, "Setting item header runs past the message") end
            return false, ids
        end
        local item_length = tvb(pos + 1, 1):uint()
        local n = tvb(pos + 2, 1):uint()
        if pos + 2 + item_length > limit or 3 + n > 2 + item_length then
            if check then expert_add(tree, e.field, "Setting item runs past the message") end
            return false, ids
        end
        local it = tree:add(tvb(pos, 2 + item_length), string.format("Setting 0x%02X", tvb(pos, 1):uint()))
        it:add(f.setting_id, tvb(pos, 1))
        it:add(f.setting_item_length, tvb(pos + 1, 1))
        it:add(f.setting_data_length, tvb(pos + 2, 1))
        if n > 0 then it:add(f.setting_value, tvb(pos + 3, n)) end
        ids[#ids + 1] = string.format("0x%02X", tvb(pos, 1):uint())
        if item_length == 0 then break end
        pos = pos + 2 + item_length
    end
    return true, ids
end

local function dissect_password(tvb, tree, size, info)
    if size < 48 then
        expert_add(tree, e.short, "A password message is 48 bytes")
        return
    end
    local ptype = tvb(16, 1):uint()
    local t = tree:add(f.password_type, tvb(16, 1))
    if not password_type_names[ptype] then expert_add(t, e.field, "The library sends no password type " .. ptype) end
    info.detail = "type " .. ptype
    local range
    if ptype == 0 or ptype == 3 then range = tvb(20, 8) elseif ptype == 7 then range = tvb(30, 16) end
    if range then
        if korvane.prefs.show_passwords then
            tree:add(f.password_value, range)
        else
            tree:add(f.password_hidden, range, "hidden (" .. range:len() .. " bytes; see the preference \"Show password values\")")
        end
    end
end

local function dissect_print_job(tvb, tree, size, info)
    if size < 124 then
        expert_add(tree, e.short, "A print-job announcement is 124 bytes")
        return
    end
    local y, mo, d = tvb(20, 1):uint() + 1900, tvb(21, 1):uint() + 1, tvb(22, 1):uint()
    local h, mi, s = tvb(23, 1):uint(), tvb(24, 1):uint(), tvb(25, 1):uint()
    tree:add(f.job_time, tvb(20, 6), string.format("%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s))
    local function text(range)
        -- UTF-16LE up to the first zero code unit.
        local units = range:len() / 2
        local n = 0
        while n < units and range:range(2 * n, 2):le_uint() ~= 0 do n = n + 1 end
        if n == 0 then return "" end
        return range:range(0, 2 * n):le_ustring()
    end
    local t1, t2 = text(tvb(28, 32)), text(tvb(60, 64))
    tree:add(f.job_text1, tvb(28, 32), t1)
    tree:add(f.job_text2, tvb(60, 64), t2)
    info.detail = "\"" .. t1 .. "\" \"" .. t2 .. "\""
end

local function dissect_secure_command(tvb, tree, size, info)
    if size < 24 then
        expert_add(tree, e.short, "A secured request is at least 24 bytes")
        return
    end
    local op = tvb(16, 1):uint()
    info.secure_op = op
    local t = tree:add(f.secure_op, tvb(16, 1))
    if not secure_op_names[op] then expert_add(t, e.code, "Unknown secured operation " .. op) end
    info.detail = secure_op_names[op] or ("operation " .. op)
    local block = tvb(20, 4):uint()
    tree:add(f.secure_block_length, tvb(20, 4))
    if block > 0 then
        if block ~= 24 or size < 48 then
            expert_add(tree, e.field, "The secured data block is 24 bytes at bytes 24-47")
            return
        end
        local d = tree:add(tvb(24, 24), "SecuredData")
        d:add(f.secure_plain_length, tvb(25, 1))
        d:add(f.secure_checksum, tvb(26, 4))
        d:add(f.secure_enciphered, tvb(32, 16))
    end
end

local function dissect_request(tvb, pinfo, tree, cls, code, size, info)
    if cls == MSG_COMMAND then
        if code == 1 then dissect_unit(tvb, tree, size, info)
        elseif code == 2 or code == 3 then dissect_transfer(tvb, tree, size, info)
        elseif code == 4 or code == 5 or code == 6 or code == 10 then dissect_info_request(tvb, tree, size, info)
        elseif code == 7 then
            if size ~= 20 then expert_add(tree, e.length, "A log data request is 20 bytes") end
        elseif code == 8 then
            local ok, ids = dissect_setting_items(tvb, tree, HEADER, size, true)
            info.detail = "items " .. table.concat(ids, " ")
        elseif code == 9 then dissect_password(tvb, tree, size, info)
        elseif code == 11 then dissect_secure_command(tvb, tree, size, info)
        end
    else
        if code == 2 then
            local seq = tvb(12, 4):uint()
            if seq == 0x88888888 then info.name = "Discovery request" end
        elseif code == 3 then dissect_print_job(tvb, tree, size, info)
        end
    end
end

---------------------------------------------------------------------------
-- Printer to host

-- What P_CheckReply makes of a message: the ReplyKind (nil when it stores
-- none) and its result.
local function classify(tvb, cls, code, status, size)
    if size < HEADER then return nil, RC_BAD_REPLY end
    if not is_reply_class(cls) then return nil, RC_BAD_REPLY end
    local result = 0
    if cls == MSG_COMMAND_REPLY then
        if code == 2 then result = RC_ERROR_REPLY elseif status ~= 0 then result = 1 end
    end
    -- The library takes what one receive delivers, at most 512 bytes.
    if size == HEADER then return 0, result end
    local first = tvb(HEADER, 1):uint()
    local kind
    if cls == MSG_COMMAND_REPLY then
        if code == 4 then kind = 1 elseif code == 5 then kind = 2 elseif code == 6 then kind = 3
        elseif code == 3 and first == 1 then kind = 4
        elseif code == 3 and first == 8 then kind = 5
        elseif code == 7 then kind = 8 elseif code == 8 then kind = 9 end
    else
        if code == 6 then kind = 6 elseif code == 5 then kind = 7 end
    end
    if not kind then return nil, RC_BAD_REPLY end
    return kind, result
end

-- The magnetic read reply, decoded as P_CheckReply does; returns false
-- when P_CheckReply would refuse it.
local function dissect_magnetic_read(tvb, tree, size, info)
    local c = math.min(size, RECEIVE_CAPACITY) - HEADER
    local base = HEADER
    if c < 5 then
        expert_add(tree, e.tracks, "A magnetic read payload is at least 5 bytes")
        return false
    end
    tree:add(f.unit_op, tvb(base, 1))
    tree:add(f.mg_byte1, tvb(base + 1, 1))
    tree:add(f.mg_result_byte, tvb(base + 2, 1))
    local b3 = tree:add(f.mg_byte3, tvb(base + 3, 1))
    local ok = true
    if tvb(base + 3, 1):uint() ~= 0 then
        expert_add(b3, e.field, "Payload byte 3 is not 0: P_CheckReply refuses the reply")
        ok = false
    end
    local count = tvb(base + 4, 1):uint()
    tree:add(f.mg_entries, tvb(base + 4, 1))
    local pos, limit = base + 5, base + c
    local shown = {}
    for n = 1, count do
        if limit - pos < 2 then
            expert_add(tree, e.tracks, "Track entry " .. n .. " runs past the payload")
            return false
        end
        local code = tvb(pos, 1):uint()
        local len = tvb(pos + 1, 1):uint()
        if limit - pos - 2 < len then
            expert_add(tree, e.tracks, "Characters of track entry " .. n .. " run past the payload")
            return false
        end
        local known = track_codes[code]
        -- Codes 22, 24 and 54 are 6-bit, 36 and 52 4-bit, every other 7-bit.
        local bits = known and known[2] or 7
        local et = tree:add(tvb(pos, 2 + len), "Track entry " .. n)
        et:add(f.mg_track_code, tvb(pos, 1))
        et:add(f.mg_char_set, tvb(pos, 1), bits)
        et:add(f.mg_char_count, tvb(pos + 1, 1))
        if len > 0 then
            et:add(f.mg_encoded, tvb(pos + 2, len))
            local codes = {}
            for i = 0, len - 1 do codes[#codes + 1] = decode_character(bits, tvb(pos + 2 + i, 1):uint()) end
            local text = printable(codes)
            et:add(f.mg_characters, tvb(pos + 2, len), text)
            shown[#shown + 1] = text
        end
        pos = pos + 2 + len
    end
    info.detail = table.concat(shown, " | ")
    return ok
end

local function dissect_secured_answer(tvb, tree, size, info, request)
    local body = size - HEADER
    local op = request and request.info.secure_op
    if (op == 1) or (op == nil and body == 28) then
        if body >= 25 then
            tree:add(f.secure_key, tvb(HEADER + 9, 16))
            info.detail = "session key"
        end
        if body ~= 28 then expert_add(tree, e.field, "A session key answer has a 28-byte body") end
    elseif (op == 20) or (op == nil and body == 32) then
        if body >= 32 then
            tree:add(f.secure_id_length, tvb(HEADER + 9, 1))
            tree:add(f.secure_checksum, tvb(HEADER + 10, 4))
            tree:add(f.secure_enciphered, tvb(HEADER + 16, 16))
            info.detail = "vendor identification"
        end
        if body ~= 32 then expert_add(tree, e.field, "A vendor identification answer has a 32-byte body") end
    elseif body > 0 then
        tree:add(f.body, tvb(HEADER, body))
    end
end

local function dissect_log_answer(tvb, tree, size, info)
    local body = size - HEADER
    if body < 8 then
        expert_add(tree, e.field, "A log data answer's body is at least 8 bytes")
        return
    end
    local n = tvb(HEADER + 4, 4):uint()
    local lt = tree:add(f.log_length, tvb(HEADER + 4, 4))
    info.detail = n .. " bytes of log data"
    if n > 256 then expert_add(lt, e.field, "More than 256 bytes of log data") end
    if n > body - 8 then
        expert_add(lt, e.field, "Log data length runs past the body")
        n = body - 8
    end
    if n > 0 then tree:add(f.log_data, tvb(HEADER + 8, n)) end
end

local function dissect_reply(tvb, pinfo, tree, cls, code, status, size, info, request)
    if cls == MSG_CONTROL_REPLY then
        if code == 1 or code == 2 or code == 5 then
            if size ~= 120 then expert_add(tree, e.length, "This answer is 120 bytes") end
            dissect_printer_info(tvb, HEADER, tree)
        elseif code == 3 or code == 4 then
            tree:add(f.goahead, tvb(1, 2), code == 4 and 1 or 2)
            if size ~= 16 then expert_add(tree, e.length, "P_CheckGoAhead takes only a 16-byte go-ahead") end
        elseif size > HEADER then
            tree:add(f.body, tvb(HEADER, size - HEADER))
        end
        return
    end
    if code == 2 then
        local t = tree:add(tvb(8, 4), "Printer's condition: " .. (status_name(status) or string.format("0x%08X", status)))
        expert_add(t, e.error_reply, string.format("Error reply, status 0x%08X", status))
        if size > HEADER then tree:add(f.body, tvb(HEADER, size - HEADER)) end
    elseif code == 3 and size > HEADER then
        local first = tvb(HEADER, 1):uint()
        if first == 8 then
            -- The read-result step of P_CheckReply refuses what it cannot decode.
            info.read_refused = not dissect_magnetic_read(tvb, tree, size, info)
        else
            tree:add(f.unit_op, tvb(HEADER, 1))
            if size > HEADER + 1 then tree:add(f.body, tvb(HEADER + 1, size - HEADER - 1)) end
        end
    elseif (code == 4 or code == 5 or code == 6) and size > HEADER then
        -- The library does not lay out these bodies; the bundled simulator
        -- answers with setting items, shown as such when they parse.
        local st = tree:add(f.body, tvb(HEADER, size - HEADER))
        local ok, ids = dissect_setting_items(tvb, st, HEADER, size, false)
        if ok then info.detail = "items " .. table.concat(ids, " ") end
    elseif code == 7 then
        dissect_log_answer(tvb, tree, size, info)
    elseif code == 8 and (request == nil or request.info.secure_op ~= nil) then
        dissect_secured_answer(tvb, tree, size, info, request)
    elseif size > HEADER then
        tree:add(f.body, tvb(HEADER, size - HEADER))
    end
end

---------------------------------------------------------------------------
-- One whole message

local function add_match(pinfo, tree, cls, seq, offset, info)
    if is_request_class(cls) then
        local r = record_request(pinfo, offset, cls, seq, info)
        if r.answer then tree:add(f.response_in, r.answer):set_generated() end
        return nil
    end
    local r = match_answer(pinfo, offset, cls, seq)
    if r then
        tree:add(f.request_in, r.frame):set_generated()
        local delta = pinfo.rel_ts - r.time
        if delta < 0 then delta = 0 end
        local secs = math.floor(delta)
        tree:add(f.time, NSTime.new(secs, math.floor((delta - secs) * 1e9 + 0.5))):set_generated()
    end
    return r
end

-- Dissects the message in `tvb` (exactly one message, or what is left of
-- a malformed one); returns a short summary for the Info column.
local function dissect_message(tvb, pinfo, root, offset)
    local size = tvb:len()
    local tree = root:add(korvane, tvb())
    local info = {}

    if size < KEEP_ALIVE then
        expert_add(tree, e.short, "Message of " .. size .. " bytes: not even a keep-alive")
        tree:add(f.body, tvb())
        return "malformed (" .. size .. " bytes)"
    end
    local cls = tvb(0, 1):uint()
    local code = tvb(1, 2):uint()
    local ct = tree:add(f.class, tvb(0, 1))
    tree:add(f.code, tvb(1, 2))
    tree:add(f.zero, tvb(3, 1))
    local lt = tree:add(f.length, tvb(4, 4))
    local announced = 8 + 4 * tvb(4, 4):uint()
    if announced > size then
        expert_add(lt, e.length, string.format("Length word announces %d bytes; %d are here", announced, size))
    elseif announced < size then
        expert_add(lt, e.length, string.format("Length word announces %d bytes; the message holds %d", announced, size))
    end

    if not class_names[cls] then
        expert_add(ct, e.class, string.format("Unknown class 0x%02X", cls))
        tree:add(f.body, tvb())
        return string.format("unknown class 0x%02X", cls)
    end
    local name = code_names[cls][code]
    info.name = name or string.format("%s code %d", class_names[cls], code)
    tree:add(f.direction, tvb(0, 1), is_request_class(cls) and "host to printer" or "printer to host")
    if not name then expert_add(ct, e.code, string.format("Unknown code %d in class %s", code, class_names[cls])) end

    local keep_alive = cls == MSG_CONTROL and code == 1
    if keep_alive then
        if size ~= KEEP_ALIVE then expert_add(tree, e.length, "The keep-alive is 8 bytes") end
        tree:add(f.message, tvb(0, 8), info.name)
        return info.name
    end
    if size < HEADER then
        expert_add(tree, e.short, "Message of " .. size .. " bytes: the header alone is 16")
        if is_reply_class(cls) then
            tree:add(f.check_result, tvb(0, size), RC_BAD_REPLY):set_generated()
            tree:add(f.check_result_name, tvb(0, size), "RC_BAD_REPLY"):set_generated()
        end
        return info.name .. " (malformed, " .. size .. " bytes)"
    end

    local status = tvb(8, 4):uint()
    if is_request_class(cls) then
        tree:add(f.option, tvb(11, 1))
    else
        local st = tree:add(f.status, tvb(8, 4))
        local sname = status_name(status)
        if sname then
            st:append_text(" (" .. sname .. ")")
            tree:add(f.status_name, tvb(8, 4), sname):set_generated()
        end
    end
    local seq = tvb(12, 4):uint()
    tree:add(f.seq, tvb(12, 4))

    local request = nil
    if is_request_class(cls) then
        dissect_request(tvb, pinfo, tree, cls, code, size, info)
        add_match(pinfo, tree, cls, seq, offset, info)
    else
        request = add_match(pinfo, tree, cls, seq, offset, info)
        -- The library sorts every command reply of code 8 as a secured
        -- answer; the printer also answers setting writes with that code.
        if code == 8 and cls == MSG_COMMAND_REPLY and request and request.info.secure_op == nil then
            info.name = "Answer (code 8)"
        end
        if request and request.info.name then info.name = info.name .. " to " .. request.info.name end
        -- P_Connect, not P_CheckReply, reads the acceptance.
        local acceptance = cls == MSG_CONTROL_REPLY and (code == 1 or code == 2)
        if acceptance then
            tree:add(f.connect_result, tvb(1, 2), code == 2 and 0 or 1):set_generated()
        end
        local kind, result = classify(tvb, cls, code, status, math.min(size, RECEIVE_CAPACITY))
        if kind then tree:add(f.reply_kind, tvb(0, math.min(size, HEADER)), kind):set_generated() end
        if size > RECEIVE_CAPACITY then
            expert_add(tree, e.receive_cut, string.format("%d bytes: the library's receive takes the first 512", size))
        end
        dissect_reply(tvb, pinfo, tree, cls, code, status, size, info, request)
        if kind == 5 and info.read_refused then result = RC_BAD_REPLY end
        tree:add(f.check_result, tvb(0, math.min(size, HEADER)), result):set_generated()
        tree:add(f.check_result_name, tvb(0, math.min(size, HEADER)), check_result_names[result]):set_generated()
        if result == RC_BAD_REPLY and not acceptance then expert_add(tree, e.bad_reply) end
        if not acceptance then info.result = result end
    end
    tree:add(f.message, tvb(0, HEADER), info.name):set_generated()
    tree:append_text(", " .. info.name .. string.format(", seq 0x%08X", seq))

    local summary = info.name
    if info.detail and info.detail ~= "" then summary = summary .. " (" .. info.detail .. ")" end
    summary = summary .. string.format(" seq=0x%08X", seq)
    if is_reply_class(cls) then
        if status ~= 0 then summary = summary .. string.format(" status=0x%08X", status) end
        if info.result and info.result ~= 0 then summary = summary .. " -> " .. check_result_names[info.result] end
    end
    return summary
end

-- Runs dissect_message, turning any fault of this dissector into expert
-- information instead of a Lua error.
local info_parts = {}
local function dissect_safely(tvb, pinfo, root, offset)
    local ok, summary = pcall(dissect_message, tvb, pinfo, root, offset)
    if not ok then
        root:add_proto_expert_info(e.internal, "Dissector fault: " .. tostring(summary))
        summary = "undecodable"
    end
    info_parts[#info_parts + 1] = summary
end

local function set_columns(pinfo)
    pinfo.cols.protocol = "KORVANE"
    pinfo.cols.info = table.concat(info_parts, "; ")
end

---------------------------------------------------------------------------
-- Streams: whole messages by the length word

-- dissect_tcp_pdus calls this with at least KEEP_ALIVE bytes from `offset`.
local function stream_message_length(tvb, pinfo, offset)
    local left = tvb:len() - offset
    local cls = tvb(offset, 1):uint()
    local announced = 8 + 4 * tvb(offset + 4, 4):uint()
    -- A stream out of step, or a length word past all reason: take the
    -- rest of the segment as one malformed message rather than wait.
    if not class_names[cls] or announced > LARGEST_MESSAGE then return left end
    return announced
end

-- Messages that complete in one frame are numbered in their order, which
-- keeps them apart for the matching on every pass.
local pdu_index = 0
local function stream_pdu(tvb, pinfo, root)
    pdu_index = pdu_index + 1
    dissect_safely(tvb, pinfo, root, pdu_index)
    return tvb:len()
end

local function dissect_stream(tvb, pinfo, root)
    info_parts = {}
    pdu_index = 0
    dissect_tcp_pdus(tvb, root, KEEP_ALIVE, stream_message_length, stream_pdu, true)
    if #info_parts > 0 then set_columns(pinfo) end
    return tvb:len()
end

local function dissect_datagram(tvb, pinfo, root)
    info_parts = {}
    dissect_safely(tvb, pinfo, root, 0)
    set_columns(pinfo)
    return tvb:len()
end

-- The UDP channel gets a protocol object of its own, so that the TCP
-- dissector's reassembly never sees a datagram.
local korvane_udp = Proto("korvane_udp", "KORVANE datagram channel")
function korvane_udp.dissector(tvb, pinfo, root) return dissect_datagram(tvb, pinfo, root) end
korvane.dissector = dissect_stream

---------------------------------------------------------------------------
-- Registration, and again whenever the ports change

local registered = {}
local function register_ports()
    local tcp = DissectorTable.get("tcp.port")
    local udp = DissectorTable.get("udp.port")
    for _, r in ipairs(registered) do r.table:remove(r.port, r.proto) end
    registered = {}
    for _, port in ipairs({ korvane.prefs.main_port, korvane.prefs.secure_port, korvane.prefs.aux_port }) do
        tcp:add(port, korvane)
        registered[#registered + 1] = { table = tcp, port = port, proto = korvane }
    end
    udp:add(korvane.prefs.datagram_port, korvane_udp)
    registered[#registered + 1] = { table = udp, port = korvane.prefs.datagram_port, proto = korvane_udp }
end

function korvane.prefs_changed() register_ports() end

function korvane.init()
    requests, matched, seen = {}, {}, {}
end

register_ports()
