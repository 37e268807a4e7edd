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
-- messages, as the library takes them; the preference "Reassemble messages
-- across segments" turns that off, to show each segment from the printer on
-- its own.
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
--     korvane.info.*          PrinterInfo: raw, identity (bytes 14-27),
--                             printer_bytes (the rest); under the
--                             preference "Decode the bundled simulator's
--                             formats" model, serial, firmware, layout,
--                             channels, address
--     korvane.unsolicited     (answers) no unanswered request awaited it
--     korvane.retransmit_request_in  (requests) the same request, still
--                             unanswered, in an earlier frame
--     korvane.segment_length  (reassembly off) the bytes of the segment
--     korvane.receive_error   the Winsock error of a failed receive
--     korvane.connect_result  what P_Connect returns for an acceptance
--     korvane.goahead         what P_CheckGoAhead returns for a go-ahead
--     korvane.body            bytes that the protocol does not lay out
-- Expert information (filter with `_ws.expert` or korvane.malformed.*):
--     korvane.malformed.short, .length, .class, .tracks, .field,
--     korvane.incomplete (a message that the capture never completes),
--     korvane.unknown_code, korvane.bad_reply, korvane.error_reply,
--     korvane.receive_cut, korvane.spans_segments, korvane.shares_segment,
--     korvane.unsolicited.expert, korvane.retransmission,
--     korvane.internal (a fault of this dissector itself)
--
-- Sessions on other ports are found by heuristics (korvane_tcp,
-- korvane_udp), and `tshark -z korvane,srt` prints response times by
-- request.

local korvane = Proto("korvane", "KORVANE printer protocol")

-- BEGIN generated protocol tables
-- Written by scripts/generate_tables.py from lib/protocol/*.inc and
-- include/korvane.h: do not edit this block; run that script instead.

local MSG_COMMAND, MSG_COMMAND_REPLY, MSG_CONTROL, MSG_CONTROL_REPLY = 0xF0, 0xF1, 0xF2, 0xF3

local class_names = {
    [MSG_COMMAND] = "MSG_COMMAND",
    [MSG_COMMAND_REPLY] = "MSG_COMMAND_REPLY",
    [MSG_CONTROL] = "MSG_CONTROL",
    [MSG_CONTROL_REPLY] = "MSG_CONTROL_REPLY",
}

local code_names = {
    [MSG_COMMAND] = {
        [1] = "UnitCommand",
        [2] = "ImageOut",
        [3] = "LUTOut",
        [4] = "SettingRequest",
        [5] = "PropertyRequest",
        [6] = "StatusRequest",
        [7] = "LogDataRequest",
        [8] = "SettingValues",
        [9] = "PasswordSet",
        [10] = "SettingRequest (second form)",
        [11] = "SecureCommand",
    },
    [MSG_COMMAND_REPLY] = {
        [2] = "ErrorReply",
        [3] = "UnitAnswer",
        [4] = "SettingsAnswer",
        [5] = "PropertiesAnswer",
        [6] = "StatusAnswer",
        [7] = "LogDataAnswer",
        [8] = "SecuredAnswer",
    },
    [MSG_CONTROL] = {
        [1] = "KeepAlive",
        [2] = "WhoAreYou",
        [3] = "PrintJob",
        [4] = "QueryQueueStatus",
    },
    [MSG_CONTROL_REPLY] = {
        [1] = "ConnectionRefused",
        [2] = "ConnectionAccepted",
        [3] = "GoAhead (2)",
        [4] = "GoAhead (1)",
        [5] = "PrinterInfo",
        [6] = "ControlAnswer",
    },
}

-- The codes of each class by their names (command_reply.kError ...).
local command = {
    kUnit = 1,
    kImage = 2,
    kLookUpTable = 3,
    kSettingRequest = 4,
    kPropertyRequest = 5,
    kStatusRequest = 6,
    kLogDataRequest = 7,
    kSettingValues = 8,
    kPassword = 9,
    kSettingRequest2 = 10,
    kSecured = 11,
}
local command_reply = {
    kError = 2,
    kUnitAnswer = 3,
    kSettings = 4,
    kProperties = 5,
    kStatus = 6,
    kLogData = 7,
    kSecured = 8,
}
local control = {
    kKeepAlive = 1,
    kIdentify = 2,
    kPrintJob = 3,
    kQueueStatus = 4,
}
local control_reply = {
    kRefused = 1,
    kAccepted = 2,
    kGoAhead2 = 3,
    kGoAhead1 = 4,
    kPrinterInfo = 5,
    kControlAnswer = 6,
}

local unit_code = {
    kTestUnitReady = 1,
    kReadPosition = 2,
    kRezero = 3,
    kLoadCard = 4,
    kMoveCard = 5,
    kPrintOnFilm = 6,
    kPrintOnCard = 7,
    kReadMagnetic = 8,
    kWriteMagnetic = 9,
    kICControl = 10,
    kSecurityPrint = 11,
}
local secure_code = {
    kSessionKey = 1,
    kLockFirst = 2,
    kLockSecond = 3,
    kLockThird = 4,
    kLockClear = 5,
    kVendorId = 20,
}

local unit_op_names = {
    [1] = "TestUnitReady",
    [2] = "ReadPosition",
    [3] = "RezeroUnit",
    [4] = "LoadCard",
    [5] = "MoveCard",
    [6] = "PrintOnFilm",
    [7] = "PrintOnCard",
    [8] = "ReadMG",
    [9] = "WriteMG",
    [10] = "ICControl",
    [11] = "SecurityPrint",
}
-- The size of each unit command (the magnetic write's shortest), and the
-- bytes of a unit command before its parameters and of a transfer before
-- its data.
local unit_op_sizes = {
    [1] = 20,
    [2] = 20,
    [3] = 20,
    [4] = 20,
    [5] = 20,
    [6] = 20,
    [7] = 24,
    [8] = 24,
    [9] = 20,
    [10] = 20,
    [11] = 20,
}
local UNIT_SHORTEST = 20
local UNIT_FIXED_PART = 18
local TRANSFER_FIXED_PART = 28

local reply_kind_names = {
    [0] = "REPLY_KIND_BARE",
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

-- The ReplyKind of a reply with a body, by class and code: a kind, or for
-- a unit answer a table by the unit operation that it answers.
local reply_kind_of = {
    [MSG_COMMAND_REPLY] = {
        [4] = 1,
        [5] = 2,
        [6] = 3,
        [3] = { [1] = 4, [8] = 5 },
        [7] = 8,
        [8] = 9,
    },
    [MSG_CONTROL_REPLY] = {
        [6] = 6,
        [5] = 7,
    },
}

-- The bounds on one message: the library's receive buffer, and what the
-- bundled simulator takes in whole.
local RECEIVE_CAPACITY = 512
local LARGEST_MESSAGE = 16777216

local RC_OK, RC_ERROR_REPLY, RC_SOCKET_ERROR, RC_BAD_REPLY = 0, -1, -2, -6
-- The error word of a datagram larger than the receive buffer.
local WSAEMSGSIZE = 10040
local check_result_names = {
    [0] = "RC_OK",
    [1] = "1 (a non-zero status word)",
    [-1] = "RC_ERROR_REPLY",
    [-2] = "RC_SOCKET_ERROR",
    [-6] = "RC_BAD_REPLY",
}

-- Status words: the busy conditions (the confirmed exchange resends) and
-- those of the bundled simulator's error replies. A busy row with a mask
-- covers every word whose bits under the mask equal its word.
local status_names = {
    [0x00000000] = "no condition",
    [0x00023A00] = "not ready: no card in the printer",
    [0x0002D300] = "busy (the confirmed exchange resends)",
    [0x0002D400] = "busy (the confirmed exchange resends)",
    [0x0002D500] = "busy (the confirmed exchange resends)",
    [0x0004F800] = "busy (the confirmed exchange resends)",
    [0x00050100] = "unknown secured operation",
    [0x00050200] = "lock function without a session key fetched first",
    [0x00050300] = "secured data of a bad length or checksum",
    [0x00052000] = "unknown operation",
    [0x00052400] = "a field out of range or malformed",
    [0x00080001] = "setting refused",
    [0x00090001] = "password refused",
}
local busy_masks = {
    { word = 0x00060000, mask = 0xFFFF0000, name = "busy (the confirmed exchange resends)" },
}

local function status_name(status)
    local name = status_names[status]
    if name then return name end
    -- The masks keep high bits only, so the bits under one are the word
    -- less its remainder below them (Lua 5.2 has no bit operators).
    for _, busy in ipairs(busy_masks) do
        if status - status % (0x100000000 - busy.mask) == busy.word then return busy.name end
    end
    return nil
end

local plane_names = {
    [1] = "plane 1",
    [2] = "plane 2",
    [4] = "plane 4",
    [8] = "plane 8",
    [32] = "plane 32",
    [64] = "plane 64",
}
-- The plane codes, single bits, as the planes byte of a film print holds them.
local PLANE_BITS = {1, 2, 4, 8, 32, 64}

local password_type_names = {
    [0] = "type 0 (short value)",
    [1] = "type 1 (no value)",
    [3] = "type 3 (short value)",
    [4] = "type 4 (no value)",
    [7] = "type 7 (long value)",
}

local secure_op_names = {
    [1] = "session key request",
    [2] = "lock function 0x20",
    [3] = "lock function 0x21",
    [4] = "lock function 0x22",
    [5] = "lock function 0x23",
    [20] = "vendor identification request",
}
-- The body size of the secured answer to each operation (0: the printer's own).
local secure_answer_bodies = {
    [1] = 28,
    [2] = 0,
    [3] = 0,
    [4] = 0,
    [5] = 0,
    [20] = 32,
}

-- Magnetic track codes: track, character set (bits) and maximum characters.
local track_codes = {
    [0x07] = {1, 7, 69},
    [0x16] = {1, 6, 76},
    [0x17] = {1, 7, 69},
    [0x18] = {1, 6, 79},
    [0x24] = {2, 4, 37},
    [0x34] = {3, 4, 104},
    [0x36] = {3, 6, 79},
    [0x37] = {3, 7, 69},
}
local track_code_names = {
    [0] = "not used",
    [0x07] = "track 1, 7-bit, at most 69 characters",
    [0x16] = "track 1, 6-bit, at most 76 characters",
    [0x17] = "track 1, 7-bit, at most 69 characters",
    [0x18] = "track 1, 6-bit, at most 79 characters",
    [0x24] = "track 2, 4-bit, at most 37 characters",
    [0x34] = "track 3, 4-bit, at most 104 characters",
    [0x36] = "track 3, 6-bit, at most 79 characters",
    [0x37] = "track 3, 7-bit, at most 69 characters",
}

local goahead_names = {
    [1] = "1 (code 4)",
    [2] = "2 (code 3)",
}
-- What P_CheckGoAhead returns, by the go-ahead's code.
local goahead_results = {
    [4] = 1,
    [3] = 2,
}

-- The printer's ports by channel name.
local DEFAULT_PORTS = {
    main = 50700,
    datagram = 50701,
    secure = 50702,
    aux = 50703,
}

-- PrinterInfo: its size and the fields as the bundled simulator lays them out.
local PRINTER_INFO_SIZE = 104
local PRINTER_IDENTITY_OFFSET = 14
local PRINTER_IDENTITY_SIZE = 14
local PRINTER_INFO_LAYOUT_VERSION = 1
local info_fields = {
    model = { offset = 0, size = 14 },
    serial = { offset = 14, size = 14 },
    firmware = { offset = 28, size = 16 },
    layout = { offset = 44, size = 2 },
    channels = { offset = 46, size = 2 },
    address = { offset = 48, size = 16 },
}

-- The header and the messages of fixed form: their sizes, the masks of a
-- unit command's flag byte, and their fields by offset and size (a
-- secured data block's and a track entry's from their start, a secured,
-- log or magnetic read answer's from its body's).
local HEADER_SIZE = 16
local KEEP_ALIVE_SIZE = 8
local PRINTER_INFO_ANSWER_SIZE = 120
local REQUEST_ITEM_SIZE = 4
local PASSWORD_SIZE = 48
local PRINT_JOB_SIZE = 124
local JOB_YEAR_BASE = 1900
local JOB_MONTH_BASE = 1
local SECURE_COMMAND_SHORT = 24
local SECURE_COMMAND_LONG = 48
local LOG_REQUEST_SIZE = 20
local unit_flag = {
    rezero_mode = 0x1F,
    bit4 = 0x10,
    bit5 = 0x20,
    bit7 = 0x80,
    film_field = 0x03,
    ic_first = 0x10,
    ic_second = 0x40,
}
local DISCOVERY_SEQUENCE = 0x88888888
local LOG_DATA_MAX = 256
local header_fields = {
    class = { offset = 0, size = 1 },
    code = { offset = 1, size = 2 },
    zero = { offset = 3, size = 1 },
    length = { offset = 4, size = 4 },
    status = { offset = 8, size = 4 },
    option = { offset = 11, size = 1 },
    sequence = { offset = 12, size = 4 },
}
local setting_item_fields = {
    id = { offset = 0, size = 1 },
    item_length = { offset = 1, size = 1 },
    data_length = { offset = 2, size = 1 },
    value = { offset = 3, size = 253 },
}
local transfer_fields = {
    plane = { offset = 16, size = 1 },
    flag = { offset = 17, size = 1 },
    space_length = { offset = 20, size = 4 },
    data_length = { offset = 24, size = 4 },
}
local password_fields = {
    type = { offset = 16, size = 1 },
    bytes_after = { offset = 17, size = 1 },
    bytes_from_value = { offset = 18, size = 1 },
    short_value = { offset = 20, size = 8 },
    long_value = { offset = 30, size = 16 },
}
local print_job_fields = {
    year = { offset = 20, size = 1 },
    month = { offset = 21, size = 1 },
    day = { offset = 22, size = 1 },
    hour = { offset = 23, size = 1 },
    minute = { offset = 24, size = 1 },
    second = { offset = 25, size = 1 },
    text1 = { offset = 28, size = 32 },
    text2 = { offset = 60, size = 64 },
}
local secure_command_fields = {
    op = { offset = 16, size = 1 },
    block_length = { offset = 20, size = 4 },
    block = { offset = 24, size = 24 },
}
local secured_data_fields = {
    plain_length = { offset = 1, size = 1 },
    checksum = { offset = 2, size = 4 },
    enciphered = { offset = 8, size = 16 },
}
local secured_answer_fields = {
    key = { offset = 9, size = 16 },
    vendor_block = { offset = 8, size = 24 },
}
local log_answer_fields = {
    length = { offset = 4, size = 4 },
    data = { offset = 8, size = 256 },
}
local unit_parameter_fields = {
    op = { offset = 16, size = 1 },
    parameter_length = { offset = 17, size = 1 },
    flags = { offset = 18, size = 1 },
    position = { offset = 19, size = 1 },
    planes = { offset = 19, size = 1 },
    value = { offset = 20, size = 1 },
    tracks = { offset = 19, size = 3 },
    track_count = { offset = 19, size = 1 },
    track_entries = { offset = 20, size = 0 },
}
local magnetic_read_fields = {
    op = { offset = 0, size = 1 },
    byte1 = { offset = 1, size = 1 },
    result = { offset = 2, size = 1 },
    zero = { offset = 3, size = 1 },
    entry_count = { offset = 4, size = 1 },
    entries = { offset = 5, size = 0 },
}
local track_entry_fields = {
    code = { offset = 0, size = 1 },
    count = { offset = 1, size = 1 },
    characters = { offset = 2, size = 0 },
}
-- The field of the value that each password type carries.
local password_value_fields = {
    [0] = password_fields.short_value,
    [3] = password_fields.short_value,
    [7] = password_fields.long_value,
}
-- END generated protocol tables

-- The big-endian number in the header field `field` of `head`, a string
-- of the message's first bytes that holds the field.
local function head_number(head, field)
    local n = 0
    for i = field.offset + 1, field.offset + field.size do n = n * 256 + head:byte(i) end
    return n
end

-- The size that a message announces, from its length word in `head`: the
-- bytes up to the end of the length field and 4 for each word it counts,
-- the one rule that cuts a stream. Stream messages announcing more than
-- LARGEST_MESSAGE are taken as garbage, since the reassembly would
-- otherwise wait for gigabytes that never come.
local SIZE_KNOWN_AT = header_fields.length.offset + header_fields.length.size
local function announced_size(head)
    return SIZE_KNOWN_AT + 4 * head_number(head, header_fields.length)
end

-- The `field` of a fields table as a range of `tvb`, from `base` (0 when
-- not given).
local function field_range(tvb, field, base)
    return tvb((base or 0) + field.offset, field.size)
end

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
f.unit_bit4 = ProtoField.bool("korvane.unit.bit4", "Bit-4 flag", 8, nil, unit_flag.bit4)
f.unit_bit5 = ProtoField.bool("korvane.unit.bit5", "Bit-5 flag", 8, nil, unit_flag.bit5)
f.unit_bit7 = ProtoField.bool("korvane.unit.bit7", "Bit-7 flag", 8, nil, unit_flag.bit7)
f.unit_rezero = ProtoField.uint8("korvane.unit.rezero_mode", "Rezero mode", base.HEX, nil, unit_flag.rezero_mode)
f.unit_ic_first = ProtoField.bool("korvane.unit.ic_first", "First switch", 8, nil, unit_flag.ic_first)
f.unit_ic_second = ProtoField.bool("korvane.unit.ic_second", "Second switch", 8, nil, unit_flag.ic_second)
f.unit_film_field = ProtoField.uint8("korvane.unit.film_field", "Two-bit field", base.DEC, nil, unit_flag.film_field)
f.unit_position = ProtoField.uint8("korvane.unit.position", "Position code", base.DEC)
f.unit_planes = ProtoField.uint8("korvane.unit.planes", "Planes", base.HEX)
for _, bitv in ipairs(PLANE_BITS) do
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
f.mg_result_byte = ProtoField.uint8("korvane.mg.result_byte",
    string.format("Result byte (payload byte %d)", magnetic_read_fields.result.offset), base.HEX)
f.mg_byte1 = ProtoField.uint8("korvane.mg.byte1",
    string.format("Payload byte %d (not passed on)", magnetic_read_fields.byte1.offset), base.HEX)
f.mg_byte3 = ProtoField.uint8("korvane.mg.byte3",
    string.format("Payload byte %d (must be 0)", magnetic_read_fields.zero.offset), base.HEX)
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
f.info_identity = ProtoField.bytes("korvane.info.identity", string.format("Identity bytes (%d-%d)",
    PRINTER_IDENTITY_OFFSET, PRINTER_IDENTITY_OFFSET + PRINTER_IDENTITY_SIZE - 1))
f.info_model = ProtoField.string("korvane.info.model", "Model")
f.info_serial = ProtoField.string("korvane.info.serial", "Serial")
f.info_firmware = ProtoField.string("korvane.info.firmware", "Firmware")
f.info_layout = ProtoField.uint16("korvane.info.layout", "Layout version", base.DEC)
f.info_channels = ProtoField.uint16("korvane.info.channels", "Channels", base.HEX)
f.info_address = ProtoField.ipv6("korvane.info.address", "First address")
f.info_printer = ProtoField.bytes("korvane.info.printer_bytes", "Printer's own bytes")

f.retransmit_request_in = ProtoField.framenum("korvane.retransmit_request_in",
    "Retransmitted request; the first was in frame", base.NONE, frametype.REQUEST)
f.unsolicited = ProtoField.bool("korvane.unsolicited", "Unsolicited answer (no unanswered request)")
f.receive_error = ProtoField.uint32("korvane.receive_error", "Winsock error of the receive", base.DEC)
f.segment_length = ProtoField.uint32("korvane.segment_length", "Bytes of the segment, shown without reassembly",
    base.DEC)

---------------------------------------------------------------------------
-- Expert information

local e = {
    short = ProtoExpert.new("korvane.malformed.short", string.format("Message under %d bytes", HEADER_SIZE),
        expert.group.MALFORMED, expert.severity.ERROR),
    length = ProtoExpert.new("korvane.malformed.length", "Length word does not match the message",
        expert.group.MALFORMED, expert.severity.ERROR),
    class = ProtoExpert.new("korvane.malformed.class", "Unknown message class",
        expert.group.MALFORMED, expert.severity.ERROR),
    code = ProtoExpert.new("korvane.unknown_code", "A code that this dissector does not know",
        expert.group.PROTOCOL, expert.severity.WARN),
    tracks = ProtoExpert.new("korvane.malformed.tracks", "Magnetic track entries run past the payload",
        expert.group.MALFORMED, expert.severity.ERROR),
    field = ProtoExpert.new("korvane.malformed.field", "A field runs past the message or holds an impossible value",
        expert.group.MALFORMED, expert.severity.ERROR),
    bad_reply = ProtoExpert.new("korvane.bad_reply", "P_CheckReply refuses this message (RC_BAD_REPLY)",
        expert.group.PROTOCOL, expert.severity.WARN),
    error_reply = ProtoExpert.new("korvane.error_reply", "Error reply",
        expert.group.RESPONSE_CODE, expert.severity.NOTE),
    receive_cut = ProtoExpert.new("korvane.receive_cut",
        string.format("Longer than the library's %d-byte receive", RECEIVE_CAPACITY),
        expert.group.PROTOCOL, expert.severity.WARN),
    spans = ProtoExpert.new("korvane.spans_segments", "The message spans TCP segments; the library joins them",
        expert.group.PROTOCOL, expert.severity.NOTE),
    shares = ProtoExpert.new("korvane.shares_segment",
        "The message shares a TCP segment with other bytes; the library takes one message at a time",
        expert.group.PROTOCOL, expert.severity.NOTE),
    incomplete = ProtoExpert.new("korvane.incomplete", "The stream never delivers the rest of this message",
        expert.group.MALFORMED, expert.severity.ERROR),
    unsolicited = ProtoExpert.new("korvane.unsolicited.expert", "An answer that no unanswered request awaits",
        expert.group.SEQUENCE, expert.severity.WARN),
    retransmission = ProtoExpert.new("korvane.retransmission", "The same request again before an answer",
        expert.group.SEQUENCE, expert.severity.NOTE),
    internal = ProtoExpert.new("korvane.internal", "Dissector fault",
        expert.group.MALFORMED, expert.severity.ERROR),
}
korvane.experts = { e.short, e.length, e.class, e.code, e.tracks, e.field, e.bad_reply, e.error_reply,
                    e.receive_cut, e.spans, e.shares, e.incomplete, e.unsolicited, e.retransmission, e.internal }

---------------------------------------------------------------------------
-- Preferences

korvane.prefs.main_port = Pref.uint("Main channel TCP port", DEFAULT_PORTS.main, "SessionKind 0")
korvane.prefs.datagram_port = Pref.uint("Datagram channel UDP port", DEFAULT_PORTS.datagram,
    "SessionKind 1 and discovery")
korvane.prefs.secure_port = Pref.uint("Secured channel TCP port", DEFAULT_PORTS.secure, "SessionKind 2")
korvane.prefs.aux_port = Pref.uint("Auxiliary channel TCP port", DEFAULT_PORTS.aux, "SessionKind 3")
korvane.prefs.show_passwords = Pref.bool("Show password values", false,
    "Show the values of password messages instead of hiding them")
korvane.prefs.reassemble = Pref.bool("Reassemble messages across segments", true,
    "On: a message that spans TCP segments shows whole, as the library takes it (by its length word), with a " ..
    "note on each printer-to-host message that spans or shares segments. Off: each printer-to-host segment " ..
    "shows on its own, as it was on the wire.")
korvane.prefs.simulator_formats = Pref.bool("Decode the bundled simulator's formats", false,
    "Lay out the bodies of setting, property and status answers as the simulator's setting items, and the " ..
    "printer's own bytes of PrinterInfo as the simulator's fields. The library reads neither.")

-- The preferences as plain values: reading korvane.prefs goes through
-- Wireshark on every access, and the stream code asks for the ports on
-- every call. Refreshed whenever the preferences change.
local pref = {}
local function read_prefs()
    local p = korvane.prefs
    pref.main_port, pref.secure_port, pref.aux_port = p.main_port, p.secure_port, p.aux_port
    pref.datagram_port = p.datagram_port
    pref.show_passwords, pref.reassemble, pref.simulator_formats = p.show_passwords, p.reassemble, p.simulator_formats
end
read_prefs()

---------------------------------------------------------------------------
-- Helpers

-- Adds an expert item to `tree`; `text` replaces the expert's own text.
local function expert_add(tree, which, text)
    if text then tree:add_proto_expert_info(which, text) else tree:add_proto_expert_info(which) end
end

-- Whether this call of the dissector has a tree that anyone reads: one
-- shown, or one that a filter, a column or a tap takes a field of this
-- protocol from. Otherwise (tshark's first pass, a run that only lists
-- the frames) only the protocol's own item is made, for the protocol
-- statistics, and its fields are skipped, as C dissectors skip them: each
-- would cost two objects for the collector and be dropped unseen. Labels
-- are only written for a tree that is shown. Set on every call from the
-- root that Wireshark passes.
local tree_wanted, labels_wanted, tree_present = true, true, true
local korvane_handle = nil  -- this protocol's dissector, once registered

local function note_tree(root)
    tree_wanted = root:referenced(korvane_handle)
    labels_wanted = tree_wanted and root.visible
    -- The root of a call without any tree carries no text.
    tree_present = tree_wanted or root.text ~= nil
end

-- What the body decoders add to when the fields are skipped: items go
-- nowhere, and expert information still goes to the message's protocol
-- item (`expert_target`), where the expert statistics count it.
local NULL_TREE = {}
local expert_target = nil
function NULL_TREE.add(self) return self end
function NULL_TREE.append_text() end
function NULL_TREE.set_generated(self) return self end
function NULL_TREE.add_proto_expert_info(_, ...) expert_target:add_proto_expert_info(...) end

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

-- The Info column stays readable: lists show their first few entries and
-- the count of the rest, texts their start.
local INFO_ENTRIES = 8
local INFO_TEXT = 24
local INFO_LINE = 200

local function list_text(entries, separator)
    local n = #entries
    if n <= INFO_ENTRIES then return table.concat(entries, separator) end
    return table.concat(entries, separator, 1, INFO_ENTRIES) .. string.format("%s... (%d more)", separator, n - INFO_ENTRIES)
end

local function short_text(text)
    if #text <= INFO_TEXT then return text end
    return text:sub(1, INFO_TEXT) .. "..."
end

local function is_request_class(cls) return cls == MSG_COMMAND or cls == MSG_CONTROL end
local function is_reply_class(cls) return cls == MSG_COMMAND_REPLY or cls == MSG_CONTROL_REPLY end

---------------------------------------------------------------------------
-- Request and answer matching by sequence number, done on the first pass
-- (frames in order) and remembered for every later one. A request is kept
-- under its connection (see stream_number), the printer's address where
-- the connection does not fix it (see unicast_key) and its sequence
-- number; an answer takes the oldest request under that key that has no
-- answer yet, as the printer answers in order. A request to a broadcast or multicast address is kept
-- under the host's address and port instead, since its answers come from
-- every printer on their own datagram streams; each of them links to it,
-- and it lists them all.

local tcp_stream_field = Field.new("tcp.stream")
local udp_stream_field = Field.new("udp.stream")
local tcp_len_field = Field.new("tcp.len")

-- A request is a number (1, 2, ...) into parallel arrays, not a table of
-- its own: a long capture keeps one per request, and many small objects
-- that live as long as the capture slow the collector and fragment the C
-- heap under it. The rare parts (further answers of a group request, a
-- resend's first frame, an unanswered request's bytes) live in sparse
-- tables under the same number.
local req_frame, req_time, req_name, req_secure_op = {}, {}, {}, {}
local req_answer, req_answer_time = {}, {}
local req_more = {}        -- request -> { frame, time, frame, time, ... } of its further answers
local req_retransmit = {}  -- request -> the frame of the same request, still unanswered then
local req_fingerprint = {} -- request -> its bytes, while it is unanswered
local req_count = 0
local requests = {}       -- key -> a request, or a queue { list = requests, open = oldest unanswered }
local group_requests = {} -- host key -> the latest request to a group address
local matched = {}        -- message key -> the request an answer matched, or 0 for none
local seen = {}           -- message key -> the request that a request message made

-- A message is named within its frame by a number: its buffer's offset
-- in the frame and its length (a reassembled buffer starts at 0, a
-- segment's own bytes behind the IP and TCP headers); datagrams are 0.
-- Frame and name make one number while both fit the double's 53 bits
-- exactly, so that the first pass keeps no key strings.
local function message_id(offset, len)
    if offset < 65536 and len < 65536 then return offset * 65536 + len end
    return offset .. ":" .. len
end

local function message_key(number, id)
    if type(id) == "number" and number < 1048576 then return number * 4294967296 + id end
    return number .. "@" .. id
end

-- The frame's connection, worked out once per frame (a stream segment may
-- hold many messages, and each reading makes objects for the collector):
-- its tcp.stream or udp.stream. A Lua dissector can read those only from a
-- tree, and a pass that builds none (tshark's first of two, or a run that
-- only lists frames) has none; the connection is then named by its two
-- ends, as a negative number given to each pair of ends when first seen.
-- One pass names every frame the same way. Stream directions are always
-- named by the ends, since every pass must find what the first learnt.
local frame_of, ends_of = nil, nil
local frame_stream, frame_ends = -1, -1
local ends_ids, ends_count = {}, 0

local function ends_number(pinfo)
    local n = pinfo.number
    if ends_of ~= n then
        ends_of = n
        local a = tostring(pinfo.src) .. "/" .. pinfo.src_port
        local b = tostring(pinfo.dst) .. "/" .. pinfo.dst_port
        local ends = a < b and a .. " " .. b or b .. " " .. a
        local id = ends_ids[ends]
        if not id then
            ends_count = ends_count + 1
            id = -ends_count
            ends_ids[ends] = id
        end
        frame_ends = id
    end
    return frame_ends
end

local function stream_number(pinfo)
    local n = pinfo.number
    if frame_of ~= n then
        frame_of = n
        local field = pinfo.port_type == 2 and tcp_stream_field() or udp_stream_field()
        frame_stream = field and field.value or ends_number(pinfo)
    end
    return frame_stream
end

-- Broadcast (255.255.255.255) and multicast (224.0.0.0/4, ff00::/8).
local function is_group_address(address)
    local text = tostring(address)
    if text == "255.255.255.255" then return true end
    if text:sub(1, 2):lower() == "ff" and text:find(":", 1, true) then return true end
    local first = tonumber(text:match("^(%d+)%.%d+%.%d+%.%d+$"))
    return first ~= nil and first >= 224 and first <= 239
end

local function host_key(address, port, seq)
    return tostring(address) .. "|" .. tostring(port) .. "|" .. seq
end

-- The connection, the printer's address and the sequence number. A TCP
-- stream is one pair of addresses and ports, so there the key is its
-- number and the sequence number, as one number while they fit; a UDP
-- stream may join datagrams of other addresses (those of a broadcast), so
-- there the printer's address is part of the key. `printer_is_src`: the
-- printer sent this frame (an answer).
local function unicast_key(pinfo, printer_is_src, seq)
    local s = stream_number(pinfo)
    if pinfo.port_type ~= 2 then
        return s .. "|" .. tostring(printer_is_src and pinfo.src or pinfo.dst) .. "|" .. seq
    end
    if s > -2097152 and s < 2097152 then return s * 4294967296 + seq end
    return s .. "|" .. seq
end

-- `fingerprint` tells a resend: the same bytes under the same key.
local function record_request(pinfo, key, seq, name, secure_op, fingerprint)
    local r = seen[key]
    if r or pinfo.visited then return r end
    req_count = req_count + 1
    r = req_count
    req_frame[r], req_time[r], req_name[r] = pinfo.number, pinfo.rel_ts, name
    if secure_op then req_secure_op[r] = secure_op end
    seen[key] = r
    if pinfo.port_type ~= 2 and is_group_address(pinfo.dst) then
        group_requests[host_key(pinfo.src, pinfo.src_port, seq)] = r
        return r
    end
    local k = unicast_key(pinfo, false, seq)
    local q = requests[k]
    req_fingerprint[r] = fingerprint
    if q == nil then
        requests[k] = r
        return r
    end
    if type(q) == "number" then
        q = { list = { q }, open = 1 }
        requests[k] = q
    end
    local list = q.list
    for i = q.open, #list do
        local earlier = list[i]
        if not req_answer[earlier] and req_fingerprint[earlier] == fingerprint then
            req_retransmit[r] = req_frame[earlier]
            break
        end
    end
    list[#list + 1] = r
    return r
end

local function match_answer(pinfo, key, seq)
    local r = matched[key]
    if r ~= nil or pinfo.visited then
        if r == 0 then return nil end
        return r
    end
    local k = unicast_key(pinfo, true, seq)
    local q = requests[k]
    if q then
        if type(q) == "number" then
            if not req_answer[q] then r = q end
        else
            local list = q.list
            while q.open <= #list and req_answer[list[q.open]] do q.open = q.open + 1 end
            r = list[q.open]
        end
    end
    if not r and pinfo.port_type ~= 2 then r = group_requests[host_key(pinfo.dst, pinfo.dst_port, seq)] end
    matched[key] = r or 0
    if r then
        -- Only unanswered requests are compared with a resend; an answered
        -- one keeps no copy of its bytes, and a key whose requests are all
        -- answered is dropped (a later answer finds nothing either way).
        req_fingerprint[r] = nil
        if q and (q == r or (type(q) == "table" and q.list[#q.list] == r)) then requests[k] = nil end
        if not req_answer[r] then
            req_answer[r], req_answer_time[r] = pinfo.number, pinfo.rel_ts
        else
            local more = req_more[r]
            if not more then
                more = {}
                req_more[r] = more
            end
            more[#more + 1] = pinfo.number
            more[#more + 1] = pinfo.rel_ts
        end
    end
    return r
end

---------------------------------------------------------------------------
-- PrinterInfo (104 bytes) is the printer's own record: the library reads
-- only bytes 14-27, which identify the printer, and passes the rest on
-- unread. The bundled simulator's layout of the rest is shown only under
-- the preference "Decode the bundled simulator's formats".

-- Printable ASCII as text, anything else in hex.
local function identity_text(range)
    local s = range:raw()
    local trimmed = s:gsub("%z+$", "")
    if trimmed ~= "" and not trimmed:find("[^\32-\126]") then return trimmed end
    return tostring(range:bytes())
end

local function dissect_printer_info(tvb, offset, tree, info)
    if not fits(tvb, offset, PRINTER_INFO_SIZE) then
        expert_add(tree, e.field, "PrinterInfo shorter than " .. PRINTER_INFO_SIZE .. " bytes")
        return
    end
    local function at(field) return tvb(offset + info_fields[field].offset, info_fields[field].size) end
    local t = tree:add(f.info_raw, tvb(offset, PRINTER_INFO_SIZE))
    local identity = identity_text(at("serial"))
    t:add(f.info_identity, at("serial")):append_text(" (" .. identity .. ")")
    if pref.simulator_formats then
        t:add(f.info_model, at("model"), ascii_field(at("model")))
        t:add(f.info_serial, at("serial"), ascii_field(at("serial")))
        if at("layout"):uint() == PRINTER_INFO_LAYOUT_VERSION then
            t:add(f.info_firmware, at("firmware"), ascii_field(at("firmware")))
            t:add(f.info_layout, at("layout"))
            t:add(f.info_channels, at("channels"))
            t:add(f.info_address, at("address"))
        end
    else
        local first, after = PRINTER_IDENTITY_OFFSET, PRINTER_IDENTITY_OFFSET + PRINTER_IDENTITY_SIZE
        t:add(f.info_printer, tvb(offset, first)):append_text(string.format(" (bytes 0-%d)", first - 1))
        t:add(f.info_printer, tvb(offset + after, PRINTER_INFO_SIZE - after)):append_text(
            string.format(" (bytes %d-%d)", after, PRINTER_INFO_SIZE - 1))
    end
    t:append_text(" (identity " .. identity .. ")")
    if info then info.detail = "identity " .. identity end
end

---------------------------------------------------------------------------
-- Host to printer

-- The first bytes (up to HEAD_BYTES) of the message under way, copied
-- once: the header and the short bodies are read from it.
local HEAD_BYTES = 32
local message_head = ""

-- One track entry of `len` characters at `pos` (a magnetic write's or a
-- read answer's), as item `n` under `tree`; returns its text for the info
-- column, or nil when it has no characters. `check_code` flags a code
-- that belongs to no slot.
local function dissect_track_entry(tvb, tree, pos, len, n, check_code)
    local code_range = tvb(pos + track_entry_fields.code.offset, track_entry_fields.code.size)
    local count_range = tvb(pos + track_entry_fields.count.offset, track_entry_fields.count.size)
    local known = track_codes[code_range:uint()]
    local bits = known and known[2] or 7
    local head = track_entry_fields.characters.offset
    local et = tree:add(tvb(pos, head + len), "Track entry " .. n)
    local ct = et:add(f.mg_track_code, code_range)
    if check_code and not known then expert_add(ct, e.field, "Not a track code of any slot") end
    et:add(f.mg_char_set, code_range, bits)
    et:add(f.mg_char_count, count_range)
    if len == 0 then return nil end
    local encoded = tvb(pos + head, len)
    et:add(f.mg_encoded, encoded)
    local codes = {}
    for i = 0, len - 1 do codes[#codes + 1] = decode_character(bits, encoded(i, 1):uint()) end
    local text = printable(codes)
    et:add(f.mg_characters, encoded, text)
    return short_text(text)
end

local function dissect_unit(tvb, tree, size, info)
    if size < UNIT_SHORTEST then
        expert_add(tree, e.short, "A unit command is at least " .. UNIT_SHORTEST .. " bytes")
        return
    end
    -- The one-byte fields from one copy; the ranges only for the items,
    -- which are skipped when nobody reads the fields (tree is NULL_TREE).
    local pf = unit_parameter_fields
    local function head_byte(field) return message_head:byte(field.offset + 1) end
    local full = tree ~= NULL_TREE
    local op, plen = head_byte(pf.op), head_byte(pf.parameter_length)
    info.op = op
    info.name = unit_op_names[op] or ("unit operation " .. op)
    local t = full and tree:add(f.unit_op, field_range(tvb, pf.op)) or tree
    if not unit_op_names[op] then expert_add(t, e.code, "Unknown unit operation " .. op) end
    if full then tree:add(f.unit_param_length, field_range(tvb, pf.parameter_length)) end
    if UNIT_FIXED_PART + plen > size then
        expert_add(tree, e.field, "Parameter length runs past the message")
        plen = size - UNIT_FIXED_PART
    end
    local p, b18 = tree, nil
    if full then
        p = tree:add(f.unit_params, tvb(UNIT_FIXED_PART, plen))
        b18 = field_range(tvb, pf.flags)
    end
    if op == unit_code.kTestUnitReady or op == unit_code.kReadPosition then
        -- no parameters
    elseif op == unit_code.kRezero then
        if full then p:add(f.unit_rezero, b18) end
    elseif op == unit_code.kLoadCard or op == unit_code.kMoveCard then
        if full then
            local ft = p:add(f.unit_flags, b18)
            ft:add(f.unit_bit4, b18)
            ft:add(f.unit_bit7, b18)
            p:add(f.unit_position, field_range(tvb, pf.position))
        end
        info.detail = "position " .. head_byte(pf.position)
    elseif op == unit_code.kPrintOnFilm or op == unit_code.kSecurityPrint then
        if full then
            local ft = p:add(f.unit_flags, b18)
            ft:add(f.unit_bit5, b18)
            if op == unit_code.kPrintOnFilm then ft:add(f.unit_film_field, b18) end
            local range = field_range(tvb, pf.planes)
            local pt = p:add(f.unit_planes, range)
            for _, bitv in ipairs(PLANE_BITS) do pt:add(f["unit_plane_" .. bitv], range) end
        end
        info.detail = string.format("planes 0x%02X", head_byte(pf.planes))
    elseif op == unit_code.kPrintOnCard then
        local span = pf.value.offset + pf.value.size - pf.flags.offset
        if fits(tvb, pf.flags.offset, span) and size >= unit_op_sizes[op] then
            local ft = p:add(f.unit_flags, b18)
            ft:add(f.unit_bit4, b18)
            ft:add(f.unit_bit5, b18)
            local position = field_range(tvb, pf.position)
            p:add(f.unit_position, position)
            p:add(f.unit_value, field_range(tvb, pf.value))
            info.detail = "position " .. position:uint()
        else
            expert_add(p, e.field, "PrintOnCard takes the " .. unit_op_sizes[op] .. "-byte form")
        end
    elseif op == unit_code.kReadMagnetic then
        if size >= unit_op_sizes[op] then
            local codes = {}
            for slot, field in ipairs({f.mg_track1, f.mg_track2, f.mg_track3}) do
                local range = tvb(pf.tracks.offset + slot - 1, 1)
                p:add(field, range)
                codes[slot] = string.format("0x%02X", range:uint())
            end
            info.detail = "tracks " .. table.concat(codes, " ")
        else
            expert_add(p, e.field, "ReadMG takes the " .. unit_op_sizes[op] .. "-byte form")
        end
    elseif op == unit_code.kWriteMagnetic then
        local count_range = field_range(tvb, pf.track_count)
        p:add(f.mg_count, count_range)
        local head = track_entry_fields.characters.offset
        local pos = pf.track_entries.offset
        local shown = {}
        for n = 1, count_range:uint() do
            if not fits(tvb, pos, head) or pos + head > size then
                expert_add(p, e.tracks, "Track entry " .. n .. " runs past the message")
                break
            end
            local len = tvb(pos + track_entry_fields.count.offset, 1):uint()
            if pos + head + len > size then
                expert_add(p, e.tracks, "Characters of track entry " .. n .. " run past the message")
                break
            end
            shown[#shown + 1] = dissect_track_entry(tvb, p, pos, len, n, true)
            pos = pos + head + len
        end
        info.detail = list_text(shown, " | ")
    elseif op == unit_code.kICControl then
        local ft = p:add(f.unit_flags, b18)
        ft:add(f.unit_ic_first, b18)
        ft:add(f.unit_ic_second, b18)
    end
end

local function dissect_transfer(tvb, tree, size, info)
    if size < TRANSFER_FIXED_PART then
        expert_add(tree, e.short, "A data transfer is at least " .. TRANSFER_FIXED_PART .. " bytes")
        return
    end
    local plane = field_range(tvb, transfer_fields.plane)
    tree:add(f.transfer_plane, plane)
    tree:add(f.transfer_flag, field_range(tvb, transfer_fields.flag))
    -- The space length counts the bytes from the data length on.
    local space_from = transfer_fields.data_length.offset
    local space = field_range(tvb, transfer_fields.space_length)
    local st = tree:add(f.transfer_space, space)
    if space:uint() ~= size - space_from then
        expert_add(st, e.field, string.format("Space length is not the message size less %d", space_from))
    end
    local length = field_range(tvb, transfer_fields.data_length)
    local n = length:uint()
    local lt = tree:add(f.transfer_length, length)
    info.detail = string.format("plane %d, %d bytes", plane:uint(), n)
    if TRANSFER_FIXED_PART + n > size then
        expert_add(lt, e.field, "Data length runs past the message")
        n = size - TRANSFER_FIXED_PART
    end
    if n > 0 then tree:add(f.transfer_data, tvb(TRANSFER_FIXED_PART, n)) end
end

local function dissect_info_request(tvb, tree, size, info)
    local count = math.floor((size - HEADER_SIZE) / REQUEST_ITEM_SIZE)
    tree:add(f.item_count, field_range(tvb, header_fields.length), count)
    local ids = {}
    for i = 0, count - 1 do
        local id = tvb(HEADER_SIZE + REQUEST_ITEM_SIZE * i, 1)
        tree:add(f.item_id, id)
        ids[#ids + 1] = string.format("0x%02X", id:uint())
    end
    info.detail = "items " .. list_text(ids, " ")
end

-- SettingValueItem list from `offset` to `limit`; true when it parses.
local function dissect_setting_items(tvb, tree, offset, limit, check)
    local item = setting_item_fields
    -- An item's value follows its first bytes; the item length counts
    -- the bytes after itself.
    local value_at, counted_from = item.value.offset, item.item_length.offset + item.item_length.size
    local pos, ids = offset, {}
    while pos < limit do
        if pos + value_at > limit then
            if check then expert_add(tree, e.field, "Setting item header runs past the message") end
            return false, ids
        end
        local id, length = field_range(tvb, item.id, pos), field_range(tvb, item.item_length, pos)
        local data_length = field_range(tvb, item.data_length, pos)
        local item_length, n = length:uint(), data_length:uint()
        if pos + counted_from + item_length > limit or value_at + n > counted_from + item_length then
            if check then expert_add(tree, e.field, "Setting item runs past the message") end
            return false, ids
        end
        local it = tree:add(tvb(pos, counted_from + item_length), string.format("Setting 0x%02X", id:uint()))
        it:add(f.setting_id, id)
        it:add(f.setting_item_length, length)
        it:add(f.setting_data_length, data_length)
        if n > 0 then it:add(f.setting_value, tvb(pos + value_at, n)) end
        ids[#ids + 1] = string.format("0x%02X", id:uint())
        if item_length == 0 then break end
        pos = pos + counted_from + item_length
    end
    return true, ids
end

local function dissect_password(tvb, tree, size, info)
    if size < PASSWORD_SIZE then
        expert_add(tree, e.short, string.format("A password message is %d bytes", PASSWORD_SIZE))
        return
    end
    local type_range = field_range(tvb, password_fields.type)
    local ptype = type_range:uint()
    local t = tree:add(f.password_type, type_range)
    if not password_type_names[ptype] then expert_add(t, e.field, "The library sends no password type " .. ptype) end
    info.detail = "type " .. ptype
    local value = password_value_fields[ptype]
    if value then
        local range = field_range(tvb, value)
        if pref.show_passwords then
            tree:add(f.password_value, range)
        else
            tree:add(f.password_hidden, range, "hidden (" .. range:len() .. " bytes; see the preference \"Show password values\")")
        end
    end
end

local function dissect_print_job(tvb, tree, size, info)
    if size < PRINT_JOB_SIZE then
        expert_add(tree, e.short, string.format("A print-job announcement is %d bytes", PRINT_JOB_SIZE))
        return
    end
    local job = print_job_fields
    local function part(name) return field_range(tvb, job[name]):uint() end
    local y, mo, d = part("year") + JOB_YEAR_BASE, part("month") + JOB_MONTH_BASE, part("day")
    local h, mi, s = part("hour"), part("minute"), part("second")
    local time = tvb(job.year.offset, job.second.offset + job.second.size - job.year.offset)
    tree:add(f.job_time, time, string.format("%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s))
    local function text(range)
        -- UTF-16LE up to the first zero code unit.
        local units = range:len() / 2
        local n = 0
        while n < units and range:range(2 * n, 2):le_uint() ~= 0 do n = n + 1 end
        if n == 0 then return "" end
        return range:range(0, 2 * n):le_ustring()
    end
    local r1, r2 = field_range(tvb, job.text1), field_range(tvb, job.text2)
    local t1, t2 = text(r1), text(r2)
    tree:add(f.job_text1, r1, t1)
    tree:add(f.job_text2, r2, t2)
    info.detail = "\"" .. short_text(t1) .. "\" \"" .. short_text(t2) .. "\""
end

local function dissect_secure_command(tvb, tree, size, info)
    if size < SECURE_COMMAND_SHORT then
        expert_add(tree, e.short, string.format("A secured request is at least %d bytes", SECURE_COMMAND_SHORT))
        return
    end
    local fields = secure_command_fields
    local op_range = field_range(tvb, fields.op)
    local op = op_range:uint()
    info.secure_op = op
    local t = tree:add(f.secure_op, op_range)
    if not secure_op_names[op] then expert_add(t, e.code, "Unknown secured operation " .. op) end
    info.detail = secure_op_names[op] or ("operation " .. op)
    local length = field_range(tvb, fields.block_length)
    local block = length:uint()
    tree:add(f.secure_block_length, length)
    if block > 0 then
        local at, n = fields.block.offset, fields.block.size
        if block ~= n or size < SECURE_COMMAND_LONG then
            expert_add(tree, e.field, string.format("The secured data block is %d bytes at bytes %d-%d", n, at,
                at + n - 1))
            return
        end
        local d = tree:add(field_range(tvb, fields.block), "SecuredData")
        d:add(f.secure_plain_length, field_range(tvb, secured_data_fields.plain_length, at))
        d:add(f.secure_checksum, field_range(tvb, secured_data_fields.checksum, at))
        d:add(f.secure_enciphered, field_range(tvb, secured_data_fields.enciphered, at))
    end
end

local function dissect_request(tvb, pinfo, tree, cls, code, size, info)
    if cls == MSG_COMMAND then
        if code == command.kUnit then dissect_unit(tvb, tree, size, info)
        elseif code == command.kImage or code == command.kLookUpTable then dissect_transfer(tvb, tree, size, info)
        elseif code == command.kSettingRequest or code == command.kPropertyRequest or code == command.kStatusRequest
            or code == command.kSettingRequest2 then dissect_info_request(tvb, tree, size, info)
        elseif code == command.kLogDataRequest then
            if size ~= LOG_REQUEST_SIZE then
                expert_add(tree, e.length, string.format("A log data request is %d bytes", LOG_REQUEST_SIZE))
            end
        elseif code == command.kSettingValues then
            local ok, ids = dissect_setting_items(tvb, tree, HEADER_SIZE, size, true)
            info.detail = "items " .. list_text(ids, " ")
        elseif code == command.kPassword then dissect_password(tvb, tree, size, info)
        elseif code == command.kSecured then dissect_secure_command(tvb, tree, size, info)
        end
    else
        if code == control.kIdentify then
            local seq = field_range(tvb, header_fields.sequence):uint()
            if seq == DISCOVERY_SEQUENCE then info.name = "Discovery request" end
        elseif code == control.kPrintJob then dissect_print_job(tvb, tree, size, info)
        end
    end
end

---------------------------------------------------------------------------
-- Printer to host

-- What P_CheckReply makes of a message: the ReplyKind (nil when it stores
-- none) and its result.
local function classify(tvb, cls, code, status, size)
    if size < HEADER_SIZE then return nil, RC_BAD_REPLY end
    if not is_reply_class(cls) then return nil, RC_BAD_REPLY end
    local result = 0
    if cls == MSG_COMMAND_REPLY then
        if code == command_reply.kError then result = RC_ERROR_REPLY elseif status ~= 0 then result = 1 end
    end
    -- The library cuts each message off its stream by the length word and
    -- refuses one over RECEIVE_CAPACITY before it classifies anything.
    if size == HEADER_SIZE then return 0, result end
    local kind = reply_kind_of[cls][code]
    if type(kind) == "table" then kind = kind[message_head:byte(HEADER_SIZE + 1)] end
    if not kind then return nil, RC_BAD_REPLY end
    return kind, result
end

-- The magnetic read reply, decoded as P_CheckReply does; returns false
-- when P_CheckReply would refuse it.
local function dissect_magnetic_read(tvb, tree, size, info)
    local mf = magnetic_read_fields
    local c = math.min(size, RECEIVE_CAPACITY) - HEADER_SIZE
    local base = HEADER_SIZE
    if c < mf.entries.offset then
        expert_add(tree, e.tracks, string.format("A magnetic read payload is at least %d bytes", mf.entries.offset))
        return false
    end
    tree:add(f.unit_op, field_range(tvb, mf.op, base))
    tree:add(f.mg_byte1, field_range(tvb, mf.byte1, base))
    tree:add(f.mg_result_byte, field_range(tvb, mf.result, base))
    local zero = field_range(tvb, mf.zero, base)
    local b3 = tree:add(f.mg_byte3, zero)
    local ok = true
    if zero:uint() ~= 0 then
        expert_add(b3, e.field,
            string.format("Payload byte %d is not 0: P_CheckReply refuses the reply", mf.zero.offset))
        ok = false
    end
    local count_range = field_range(tvb, mf.entry_count, base)
    tree:add(f.mg_entries, count_range)
    local head = track_entry_fields.characters.offset
    local pos, limit = base + mf.entries.offset, base + c
    local shown = {}
    for n = 1, count_range:uint() do
        if limit - pos < head then
            expert_add(tree, e.tracks, "Track entry " .. n .. " runs past the payload")
            return false
        end
        local len = tvb(pos + track_entry_fields.count.offset, 1):uint()
        if limit - pos - head < len then
            expert_add(tree, e.tracks, "Characters of track entry " .. n .. " run past the payload")
            return false
        end
        shown[#shown + 1] = dissect_track_entry(tvb, tree, pos, len, n, false)
        pos = pos + head + len
    end
    info.detail = list_text(shown, " | ")
    return ok
end

local function dissect_secured_answer(tvb, tree, size, info, request)
    local body = size - HEADER_SIZE
    local op = request and req_secure_op[request]
    local key_body = secure_answer_bodies[secure_code.kSessionKey]
    local id_body = secure_answer_bodies[secure_code.kVendorId]
    local key, block = secured_answer_fields.key, secured_answer_fields.vendor_block
    if (op == secure_code.kSessionKey) or (op == nil and body == key_body) then
        if body >= key.offset + key.size then
            tree:add(f.secure_key, field_range(tvb, key, HEADER_SIZE))
            info.detail = "session key"
        end
        if body ~= key_body then
            expert_add(tree, e.field, "A session key answer has a " .. key_body .. "-byte body")
        end
    elseif (op == secure_code.kVendorId) or (op == nil and body == id_body) then
        if body >= id_body then
            local at = HEADER_SIZE + block.offset
            tree:add(f.secure_id_length, field_range(tvb, secured_data_fields.plain_length, at))
            tree:add(f.secure_checksum, field_range(tvb, secured_data_fields.checksum, at))
            tree:add(f.secure_enciphered, field_range(tvb, secured_data_fields.enciphered, at))
            info.detail = "vendor identification"
        end
        if body ~= id_body then
            expert_add(tree, e.field, "A vendor identification answer has a " .. id_body .. "-byte body")
        end
    elseif body > 0 then
        tree:add(f.body, tvb(HEADER_SIZE, body))
    end
end

local function dissect_log_answer(tvb, tree, size, info)
    local body = size - HEADER_SIZE
    local data_at = log_answer_fields.data.offset
    if body < data_at then
        expert_add(tree, e.field, string.format("A log data answer's body is at least %d bytes", data_at))
        return
    end
    local length = field_range(tvb, log_answer_fields.length, HEADER_SIZE)
    local n = length:uint()
    local lt = tree:add(f.log_length, length)
    info.detail = n .. " bytes of log data"
    if n > LOG_DATA_MAX then
        expert_add(lt, e.field, string.format("More than %d bytes of log data", LOG_DATA_MAX))
    end
    if n > body - data_at then
        expert_add(lt, e.field, "Log data length runs past the body")
        n = body - data_at
    end
    if n > 0 then tree:add(f.log_data, tvb(HEADER_SIZE + data_at, n)) end
end

local function dissect_reply(tvb, pinfo, tree, cls, code, status, size, info, request)
    if cls == MSG_CONTROL_REPLY then
        if code == control_reply.kRefused or code == control_reply.kAccepted or code == control_reply.kPrinterInfo then
            if size ~= PRINTER_INFO_ANSWER_SIZE then
                expert_add(tree, e.length, string.format("This answer is %d bytes", PRINTER_INFO_ANSWER_SIZE))
            end
            dissect_printer_info(tvb, HEADER_SIZE, tree, info)
        elseif code == control_reply.kGoAhead2 or code == control_reply.kGoAhead1 then
            tree:add(f.goahead, field_range(tvb, header_fields.code), goahead_results[code])
            if size ~= HEADER_SIZE then
                expert_add(tree, e.length, string.format("P_CheckGoAhead takes only a %d-byte go-ahead", HEADER_SIZE))
            end
        elseif size > HEADER_SIZE then
            tree:add(f.body, tvb(HEADER_SIZE, size - HEADER_SIZE))
        end
        return
    end
    if code == command_reply.kError then
        local t = tree:add(field_range(tvb, header_fields.status), "Printer's condition: " .. (status_name(status) or string.format("0x%08X", status)))
        expert_add(t, e.error_reply, string.format("Error reply, status 0x%08X", status))
        if size > HEADER_SIZE then tree:add(f.body, tvb(HEADER_SIZE, size - HEADER_SIZE)) end
    elseif code == command_reply.kUnitAnswer and size > HEADER_SIZE then
        local first = message_head:byte(HEADER_SIZE + 1)
        if first == unit_code.kReadMagnetic then
            -- The read-result step of P_CheckReply refuses what it cannot decode.
            info.read_refused = not dissect_magnetic_read(tvb, tree, size, info)
        elseif tree ~= NULL_TREE then
            tree:add(f.unit_op, tvb(HEADER_SIZE, 1))
            if size > HEADER_SIZE + 1 then tree:add(f.body, tvb(HEADER_SIZE + 1, size - HEADER_SIZE - 1)) end
        end
    elseif (code == command_reply.kSettings or code == command_reply.kProperties or code == command_reply.kStatus)
        and size > HEADER_SIZE then
        -- The library passes these bodies on unread: they are the printer's.
        -- The bundled simulator answers with setting items, shown as such
        -- under a preference.
        local st = tree:add(f.body, tvb(HEADER_SIZE, size - HEADER_SIZE))
        info.detail = (size - HEADER_SIZE) .. " bytes"
        if pref.simulator_formats then
            local ok, ids = dissect_setting_items(tvb, st, HEADER_SIZE, size, false)
            if ok then info.detail = "items " .. list_text(ids, " ") end
        end
    elseif code == command_reply.kLogData then
        dissect_log_answer(tvb, tree, size, info)
    elseif code == command_reply.kSecured and (request == nil or req_secure_op[request] ~= nil) then
        dissect_secured_answer(tvb, tree, size, info, request)
    elseif size > HEADER_SIZE then
        tree:add(f.body, tvb(HEADER_SIZE, size - HEADER_SIZE))
    end
end

---------------------------------------------------------------------------
-- One whole message

local function result_name(result)
    return check_result_names[result] or tostring(result)
end

local function add_time(tree, pinfo, since)
    local delta = pinfo.rel_ts - since
    if delta < 0 then delta = 0 end
    local secs = math.floor(delta)
    tree:add(f.time, NSTime.new(secs, math.floor((delta - secs) * 1e9 + 0.5))):set_generated()
end

-- A request's links: the frames of its answers, and the earlier frame of
-- the same request if it is a resend (an expert item, so kept without a
-- tree too).
local function add_request_links(tree, r, full)
    if not r then return end
    if full then
        local answer = req_answer[r]
        if answer then tree:add(f.response_in, answer):set_generated() end
        local more = req_more[r]
        if more then
            for i = 1, #more, 2 do tree:add(f.response_in, more[i]):set_generated() end
        end
    end
    local first = req_retransmit[r]
    if first then
        local t = full and tree:add(f.retransmit_request_in, first):set_generated() or tree
        expert_add(t, e.retransmission, "The same request as in frame " .. first .. ", still unanswered")
    end
end

-- Messages that answer nothing: the acceptance that opens a stream channel
-- and the go-ahead answers, which the printer sends of itself.
local function answers_a_request(cls, code)
    return not (cls == MSG_CONTROL_REPLY and (code == control_reply.kRefused or code == control_reply.kAccepted or
        goahead_results[code] ~= nil))
end

-- What the body decoders learn of the message under way (its name, a
-- detail for the Info column, ...); one table, emptied for each message.
local info = {}

-- Dissects the message in `tvb` (exactly one message, cut by its length
-- word as the library cuts it); returns a short summary for the Info column.
-- `id` names the message within its frame, for the matching. `where` says
-- how it came: where.datagram for UDP, where.segment when a segment is
-- shown without reassembly, where.spans and where.shares for the notes.
-- When nobody reads the fields (tree_wanted false) no item but the
-- protocol's own is made; the matching, the expert information and the
-- summary are the same.
local function dissect_message(tvb, pinfo, root, id, where, head)
    local size = tvb:len()
    local full = tree_wanted
    local tree = root:add(korvane, tvb())
    local body_tree = full and tree or NULL_TREE
    expert_target = tree
    info.name, info.detail, info.op, info.secure_op, info.read_refused, info.result = nil, nil, nil, nil, nil, nil

    if where.segment and full then
        tree:add(f.segment_length, tvb(), size):set_generated()
    end
    if where.continues or size < KEEP_ALIVE_SIZE then
        if full then tree:add(f.body, tvb()) end
        if where.segment then return size .. " bytes of a message" end
        expert_add(tree, e.short, "Message of " .. size .. " bytes: not even a keep-alive")
        return "malformed (" .. size .. " bytes)"
    end
    -- The header's values from one copy of the message's first bytes.
    head = head or tvb:raw(0, math.min(size, HEAD_BYTES))
    message_head = head
    local hf = header_fields
    local cls = head_number(head, hf.class)
    local code = head_number(head, hf.code)
    local class_range, ct, lt = nil, tree, tree
    if full then
        class_range = field_range(tvb, hf.class)
        ct = tree:add(f.class, class_range)
        tree:add(f.code, field_range(tvb, hf.code))
        tree:add(f.zero, field_range(tvb, hf.zero))
        lt = tree:add(f.length, field_range(tvb, hf.length))
    end
    local announced = announced_size(head)
    if announced > size then
        expert_add(lt, e.length, string.format("Length word announces %d bytes; %d are here", announced, size))
    elseif announced < size then
        expert_add(lt, e.length, string.format("Length word announces %d bytes; the message holds %d", announced, size))
    end

    if not class_names[cls] then
        if full then tree:add(f.body, tvb()) end
        -- Without reassembly a segment may begin inside a message.
        if where.segment then return size .. " bytes of a message" end
        expert_add(ct, e.class, string.format("Unknown class 0x%02X", cls))
        return string.format("unknown class 0x%02X", cls)
    end
    local name = code_names[cls][code]
    info.name = name or string.format("%s code %d", class_names[cls], code)
    if full then
        tree:add(f.direction, class_range, is_request_class(cls) and "host to printer" or "printer to host")
    end
    if not name then expert_add(ct, e.code, string.format("Unknown code %d in class %s", code, class_names[cls])) end

    local keep_alive = cls == MSG_CONTROL and code == control.kKeepAlive
    if keep_alive then
        if size ~= KEEP_ALIVE_SIZE then
            expert_add(tree, e.length, string.format("The keep-alive is %d bytes", KEEP_ALIVE_SIZE))
        end
        if full then tree:add(f.message, tvb(0, KEEP_ALIVE_SIZE), info.name) end
        return info.name
    end
    if size < HEADER_SIZE then
        expert_add(tree, e.short, "Message of " .. size .. " bytes: the header alone is " .. HEADER_SIZE)
        if is_reply_class(cls) and full then
            tree:add(f.check_result, tvb(0, size), RC_BAD_REPLY):set_generated()
            tree:add(f.check_result_name, tvb(0, size), "RC_BAD_REPLY"):set_generated()
        end
        return info.name .. " (malformed, " .. size .. " bytes)"
    end

    local status = head_number(head, hf.status)
    local seq = head_number(head, hf.sequence)
    local header = nil
    if full then
        if is_request_class(cls) then
            tree:add(f.option, field_range(tvb, hf.option))
        else
            local status_range = field_range(tvb, hf.status)
            local st = tree:add(f.status, status_range)
            local sname = status_name(status)
            if sname then
                if labels_wanted then st:append_text(" (" .. sname .. ")") end
                tree:add(f.status_name, status_range, sname):set_generated()
            end
        end
        tree:add(f.seq, field_range(tvb, hf.sequence))
        header = tvb(0, HEADER_SIZE)
    end

    local request = nil
    local unsolicited = false
    if is_request_class(cls) then
        dissect_request(tvb, pinfo, body_tree, cls, code, size, info)
        -- Short requests are told apart by their bytes, long ones by their
        -- header and size; only the first pass compares them.
        local fingerprint = nil
        if not pinfo.visited then
            if size <= #head then fingerprint = head
            elseif size <= 64 then fingerprint = tvb:raw()
            else fingerprint = head:sub(1, HEADER_SIZE) .. size end
        end
        add_request_links(tree, record_request(pinfo, message_key(pinfo.number, id), seq, info.name, info.secure_op,
            fingerprint), full)
    else
        if answers_a_request(cls, code) then
            request = match_answer(pinfo, message_key(pinfo.number, id), seq)
            if request then
                if full then
                    tree:add(f.request_in, header, req_frame[request]):set_generated()
                    add_time(tree, pinfo, req_time[request])
                end
            else
                unsolicited = true
                local t = full and tree:add(f.unsolicited, header, true):set_generated() or tree
                expert_add(t, e.unsolicited, string.format("No unanswered request with sequence number 0x%08X", seq))
            end
        end
        -- The library sorts every command reply of code 8 as a secured
        -- answer; the printer also answers setting writes with that code.
        if code == command_reply.kSecured and cls == MSG_COMMAND_REPLY and request and req_secure_op[request] == nil then
            info.name = "Answer (code 8)"
        end
        local request_name = request and req_name[request]
        if request_name then info.name = info.name .. " to " .. request_name end
        -- P_Connect, not P_CheckReply, reads the acceptance.
        local acceptance = cls == MSG_CONTROL_REPLY and (code == control_reply.kRefused or code == control_reply.kAccepted)
        local result
        if where.segment and announced ~= size then
            -- A piece of a message, shown without reassembly: the library
            -- takes nothing from it until the message is whole.
            result = nil
        elseif acceptance then
            if full then tree:add(f.connect_result, field_range(tvb, header_fields.code), code == control_reply.kAccepted and 0 or 1):set_generated() end
        elseif where.datagram and size > RECEIVE_CAPACITY then
            -- A datagram larger than the buffer fails the receive itself.
            result = RC_SOCKET_ERROR
            local t = full and tree:add(f.receive_error, header, WSAEMSGSIZE):set_generated() or tree
            expert_add(t, e.receive_cut, string.format(
                "%d-byte datagram: the library's %d-byte receive fails with Winsock error %d and the datagram is lost",
                size, RECEIVE_CAPACITY, WSAEMSGSIZE))
        elseif not where.datagram and size > RECEIVE_CAPACITY then
            -- The library takes a stream message whole into its buffer of
            -- RECEIVE_CAPACITY bytes, or refuses it once and passes its
            -- bytes over.
            result = RC_BAD_REPLY
            expert_add(tree, e.receive_cut, string.format(
                "%d bytes: more than the library's %d-byte buffer; P_CheckReply returns RC_BAD_REPLY once and " ..
                "passes the message over", size, RECEIVE_CAPACITY))
        else
            local kind
            kind, result = classify(tvb, cls, code, status, size)
            if kind and full then tree:add(f.reply_kind, header, kind):set_generated() end
        end
        dissect_reply(tvb, pinfo, body_tree, cls, code, status, size, info, request)
        if result then
            if info.read_refused and result ~= RC_SOCKET_ERROR then result = RC_BAD_REPLY end
            if full then
                tree:add(f.check_result, header, result):set_generated()
                tree:add(f.check_result_name, header, result_name(result)):set_generated()
            end
            if result == RC_BAD_REPLY then expert_add(tree, e.bad_reply) end
            info.result = result
        end
        if where.spans then
            expert_add(tree, e.spans, "This message spans TCP segments; the library joins the pieces by the " ..
                "length word (turn off the preference \"Reassemble messages across segments\" to see each segment)")
        end
        if where.shares then
            expert_add(tree, e.shares, "This message shares a TCP segment with other bytes; the library takes " ..
                "one message per P_CheckReply and keeps the rest for the next call")
        end
    end
    if full then
        tree:add(f.message, header, info.name):set_generated()
        if labels_wanted then tree:append_text(string.format(", %s, seq 0x%08X", info.name, seq)) end
    end

    local summary = info.name
    if info.detail and info.detail ~= "" then summary = summary .. " (" .. info.detail .. ")" end
    summary = string.format("%s seq=0x%08X", summary, seq)
    if is_reply_class(cls) then
        if status ~= 0 then summary = summary .. string.format(" status=0x%08X", status) end
        if info.result and info.result ~= 0 then summary = summary .. " -> " .. result_name(info.result) end
        if unsolicited then summary = summary .. " [unsolicited]" end
    end
    return summary
end

---------------------------------------------------------------------------
-- The Info column: every message of a frame, in the order of its bytes.
-- The dissector may be called more than once for one frame (a segment that
-- ends a reassembled message and carries another), and every pass calls it
-- again; each message keeps its summary under its own id, and the column is
-- written whole from all of them on every call.

-- Only the frame being dissected keeps its summaries: every pass calls
-- this again for each message of the frame, in the same order.
local info_frame = nil
local info_ids, info_texts = {}, {}

local function note_summary(pinfo, id, summary)
    local n = pinfo.number
    local count = #info_ids
    if info_frame ~= n then
        info_frame = n
        for i = count, 1, -1 do info_ids[i], info_texts[i] = nil, nil end
        count = 0
    end
    local at = count + 1
    for i = 1, count do
        if info_ids[i] == id then at = i end
    end
    info_ids[at], info_texts[at] = id, summary
    local more = #info_ids > 1
    local line
    if more then
        line = list_text(info_texts, "; ")
        if #line > INFO_LINE then line = line:sub(1, INFO_LINE) .. "..." end
    else
        line = summary
    end
    local cols = pinfo.cols
    cols.protocol = "KORVANE"
    -- The stream dissector fences the column after an earlier call of this
    -- frame; the line written here holds that call's part already.
    if more then cols.info:clear_fence() end
    cols.info = line
end

-- Runs dissect_message, turning any fault of this dissector into expert
-- information instead of a Lua error.
local function dissect_safely(tvb, pinfo, root, id, where, head)
    local ok, summary = pcall(dissect_message, tvb, pinfo, root, id, where, head)
    if not ok then
        root:add_proto_expert_info(e.internal, "Dissector fault: " .. tostring(summary))
        summary = "undecodable"
    end
    note_summary(pinfo, id, summary)
end

---------------------------------------------------------------------------
-- Streams

local function is_channel_port(port)
    return port == pref.main_port or port == pref.secure_port or port == pref.aux_port
end

-- The printer is the side that listens on a channel port. On other ports
-- (sessions that the heuristics found), the first header of each direction
-- tells: replies come from the printer.
local direction_from_printer = {}  -- stream direction -> boolean

local function from_printer(pinfo, tvb, direction)
    if is_channel_port(pinfo.src_port) then return not is_channel_port(pinfo.dst_port) end
    if is_channel_port(pinfo.dst_port) then return false end
    local known = direction_from_printer[direction]
    if known == nil and tvb:len() >= 1 and class_names[field_range(tvb, header_fields.class):uint()] then
        known = is_reply_class(field_range(tvb, header_fields.class):uint())
        direction_from_printer[direction] = known
    end
    return known == true
end

-- The length that the header at `offset` announces, or nil when no header
-- of this protocol begins there (a stream out of step, or a length word
-- past all reason: the rest of the segment is then taken as one message
-- rather than waited for).
local function head_length(head)
    if not class_names[head_number(head, header_fields.class)] then return nil end
    local announced = announced_size(head)
    if announced > LARGEST_MESSAGE then return nil end
    return announced
end

local function announced_length(tvb, offset)
    return head_length(tvb:raw(offset, KEEP_ALIVE_SIZE))
end

-- What dissect_tcp_pdus takes as the message at `offset`. When TCP joins
-- no segments it asks with fewer than KEEP_ALIVE_SIZE bytes left: the shortest
-- message, so that those bytes show as a message cut short.
local function stream_message_length(tvb, pinfo, offset)
    local avail = tvb:len() - offset
    if avail < KEEP_ALIVE_SIZE then return KEEP_ALIVE_SIZE end
    return announced_length(tvb, offset) or avail
end

-- What the first pass learns of each stream direction: where the message
-- that runs past its segment began, for the notes and for the messages
-- that never complete.
local open_message = {}   -- stream direction -> { frame, start, shared, done }
local started_in = {}     -- frame -> the open message that began in it
local message_notes = {}  -- message key -> NOTE_SPANS + NOTE_SHARES, absent when neither
local NOTE_SPANS, NOTE_SHARES = 1, 2

-- A stream direction as a number: the connection's two ends (which every
-- pass can name) and which end sends.
local function stream_direction(pinfo)
    local stream = ends_number(pinfo)
    local sport, dport = pinfo.src_port, pinfo.dst_port
    local upward
    if sport ~= dport then upward = sport > dport else upward = tostring(pinfo.src) > tostring(pinfo.dst) end
    return stream * 2 + (upward and 1 or 0)
end

-- The call of dissect_stream under way, for stream_pdu: whether the bytes
-- come from the printer, whether they are a reassembled message, where the
-- call's bytes begin in the frame and in the segment, the segment's length
-- and the stream direction (the last two on the first pass only).
local cur_from_printer, cur_reassembled = false, false
local cur_base, cur_in_segment, cur_segment_length, cur_direction = 0, 0, 0, nil
local STREAM_WHERE = {}

local function stream_pdu(tvb, pinfo, root, head)
    local id = message_id(tvb:offset(), tvb:len())
    local where = STREAM_WHERE
    where.spans, where.shares = false, false
    if cur_from_printer then
        local key = message_key(pinfo.number, id)
        if not pinfo.visited and message_notes[key] == nil then
            local spans, shares
            if cur_reassembled then
                local o = open_message[cur_direction]
                spans = true
                shares = (o and o.shared) or cur_segment_length > tvb:len() - (o and o.bytes or 0)
                if o then o.done = true end
            else
                local at = tvb:offset() - cur_base
                shares = cur_in_segment + at > 0 or cur_in_segment + at + tvb:len() < cur_segment_length
            end
            local notes = (spans and NOTE_SPANS or 0) + (shares and NOTE_SHARES or 0)
            if notes > 0 then message_notes[key] = notes end
        end
        local notes = message_notes[key]
        if notes then
            where.spans = notes % 2 == 1
            where.shares = notes >= NOTE_SHARES
        end
    end
    dissect_safely(tvb, pinfo, root, id, where, head)
    return tvb:len()
end

-- Without reassembly: a printer-to-host segment on its own, its messages
-- as the length words cut them, and a piece of a message as such. The
-- first pass follows each direction to know where a segment that begins
-- inside a message reaches the next header. (What the host sends is still
-- shown as whole messages.)
local segment_pending = {}  -- stream direction -> bytes of a message still to come
local segment_lead = {}     -- frame -> bytes at its start that continue a message

local function dissect_segment(tvb, pinfo, root, direction)
    local len = tvb:len()
    local lead = segment_lead[pinfo.number]
    if lead == nil and not pinfo.visited then
        lead = math.min(segment_pending[direction] or 0, len)
        segment_lead[pinfo.number] = lead
        local offset, pending = lead, (segment_pending[direction] or 0) - lead
        while offset < len do
            local n = len - offset
            local announced = n >= KEEP_ALIVE_SIZE and announced_length(tvb, offset) or nil
            if not announced then break end
            if announced > n then
                pending = announced - n
                break
            end
            offset = offset + announced
        end
        segment_pending[direction] = pending
    end
    local offset = 0
    while offset < len do
        local n = len - offset
        if offset == 0 and lead and lead > 0 then
            n = lead
        else
            local announced = n >= KEEP_ALIVE_SIZE and announced_length(tvb, offset) or nil
            if announced and announced <= n then n = announced end
        end
        local piece = tvb(offset, n):tvb()
        dissect_safely(piece, pinfo, root, message_id(piece:offset(), n),
            { segment = true, from_printer = true, continues = offset == 0 and lead and lead > 0 })
        offset = offset + n
    end
    return len
end

local register_ends  -- defined with the post-dissector below

-- The first pass notes where a message that runs past a segment's bytes
-- began (`offset`, with `avail` bytes of it here), for the notes and for
-- one that never completes.
local function note_open_message(pinfo, direction, offset, avail)
    local o = { frame = pinfo.number, shared = cur_in_segment + offset > 0, bytes = avail }
    open_message[direction] = o
    started_in[pinfo.number] = o
    register_ends()
end

local function dissect_stream(tvb, pinfo, root)
    local first_pass = not pinfo.visited
    local sport, dport = pinfo.src_port, pinfo.dst_port
    -- The direction is wanted on the first pass, for a session that the
    -- heuristics found (no channel port tells the printer's side), and
    -- for the segment-by-segment view.
    local direction = nil
    if first_pass or not (is_channel_port(sport) or is_channel_port(dport)) or not pref.reassemble then
        direction = stream_direction(pinfo)
    end
    local printer_side = from_printer(pinfo, tvb, direction)
    if printer_side and not pref.reassemble then return dissect_segment(tvb, pinfo, root, direction) end
    cur_from_printer = printer_side
    -- A reassembled message comes in a buffer of its own, at offset 0; a
    -- segment's own bytes lie behind the IP and TCP headers.
    cur_reassembled = tvb:offset() == 0
    cur_base = tvb:offset()
    cur_direction = direction
    if first_pass then
        local seg_len = tcp_len_field()
        cur_segment_length = seg_len and seg_len.value or tvb:len()
        -- Where this call's bytes begin within the segment: a later call of
        -- one frame gets the bytes behind a reassembled message.
        cur_in_segment = cur_reassembled and 0 or (cur_segment_length - tvb:len())
    end
    -- The messages of these bytes, cut by their length words; a message
    -- that runs past them (or a tail too short for a length word) is left
    -- to TCP to join with the next segments, which then come back as one
    -- buffer. This is what dissect_tcp_pdus does, without its two Lua calls
    -- and their objects for every message. dissect_tcp_pdus itself is used
    -- where it does more: it adds TCP's own items (each message's size) to
    -- a tree, and when TCP joins no segments (its preference is off) it
    -- alone follows a message across segments and marks the segments after
    -- its start as its continuation. The walk then only notes, on the first
    -- pass, where a message runs past these bytes.
    local by_pdus = pinfo.can_desegment == 0 or tree_present
    local note_tail = first_pass and not cur_reassembled
    local len, offset = tvb:len(), 0
    if by_pdus and not note_tail then offset = len end
    while offset < len do
        local avail = len - offset
        local n = avail
        local head = nil
        if avail >= KEEP_ALIVE_SIZE then
            head = tvb:raw(offset, math.min(avail, HEAD_BYTES))
            n = head_length(head) or avail
        end
        if n > avail or avail < KEEP_ALIVE_SIZE then
            if note_tail then note_open_message(pinfo, direction, offset, avail) end
            if by_pdus then break end
            pinfo.desegment_offset = offset
            pinfo.desegment_len = avail < KEEP_ALIVE_SIZE and DESEGMENT_ONE_MORE_SEGMENT or n - avail
            return len
        end
        if not by_pdus then
            if offset == 0 and n == len then stream_pdu(tvb, pinfo, root, head)
            else stream_pdu(tvb(offset, n):tvb(), pinfo, root, n >= HEAD_BYTES and head or nil) end
        end
        offset = offset + n
    end
    if by_pdus then dissect_tcp_pdus(tvb, root, KEEP_ALIVE_SIZE, stream_message_length, stream_pdu, true) end
    return len
end

-- A message that began in a frame and that the stream never completed.
-- Once the first pass has seen the whole capture this is known, but the
-- stream dissector no longer calls this dissector for such a frame; a
-- post-dissector looks at every frame and says so there.
local korvane_ends = Proto("korvane_ends", "KORVANE messages that never complete")
function korvane_ends.dissector(tvb, pinfo, root)
    local o = started_in[pinfo.number]
    if not (o and pinfo.visited and not o.done) then return 0 end
    note_tree(root)
    local n = math.min(o.bytes, tvb:len())
    local t = root:add(korvane, tvb(tvb:len() - n, n))
    expert_add(t, e.incomplete, string.format(
        "A message begins in the last %d bytes of this segment and the capture never delivers the rest; the " ..
        "library holds it until a wait ends (RC_TIMEOUT) or the close drops it (RC_PEER_CLOSED)", o.bytes))
    note_summary(pinfo, -1, string.format("message never completed (%d bytes of it here)", o.bytes))
    return 0
end

-- Once registered, a post-dissector is called for every frame of every
-- capture, which costs as much as decoding a message. It is registered
-- when the first pass first meets a message that runs past its segment,
-- the only kind that may never complete, and before that frame is shown.
local ends_registered = false
register_ends = function()
    if ends_registered then return end
    ends_registered = true
    register_postdissector(korvane_ends)
end

local DATAGRAM = { datagram = true }
local function dissect_datagram(tvb, pinfo, root)
    dissect_safely(tvb, pinfo, root, 0, DATAGRAM)
    return tvb:len()
end

-- One protocol for both transports: datagrams are never handed to the
-- stream reassembly.
function korvane.dissector(tvb, pinfo, root)
    note_tree(root)
    if pinfo.port_type == 2 then return dissect_stream(tvb, pinfo, root) end
    return dissect_datagram(tvb, pinfo, root)
end
korvane_handle = Dissector.get("korvane")

---------------------------------------------------------------------------
-- Heuristics, for sessions on other ports: a first header whose class is
-- 0xF0 to 0xF3, whose byte 3 is zero, whose code is one of its class, and
-- whose length word agrees with the data (a datagram is exactly one
-- message; a segment is whole messages, or begins one that runs on).

local function plausible_header(tvb, offset)
    if tvb:len() - offset < KEEP_ALIVE_SIZE then return nil end
    local head = tvb:raw(offset, KEEP_ALIVE_SIZE)
    local cls = head_number(head, header_fields.class)
    if not class_names[cls] or head_number(head, header_fields.zero) ~= 0 then return nil end
    if not code_names[cls][head_number(head, header_fields.code)] then return nil end
    local announced = announced_size(head)
    if announced > LARGEST_MESSAGE then return nil end
    return announced
end

local function heuristic_stream(tvb, pinfo, root)
    local len, offset = tvb:len(), 0
    while offset < len do
        local announced = plausible_header(tvb, offset)
        if not announced then return false end
        if announced < HEADER_SIZE and announced ~= KEEP_ALIVE_SIZE then return false end
        offset = offset + announced
    end
    pinfo.conversation = korvane
    note_tree(root)
    dissect_stream(tvb, pinfo, root)
    return true
end

local function heuristic_datagram(tvb, pinfo, root)
    if plausible_header(tvb, 0) ~= tvb:len() then return false end
    note_tree(root)
    dissect_datagram(tvb, pinfo, root)
    return true
end

korvane:register_heuristic("tcp", heuristic_stream)
korvane:register_heuristic("udp", heuristic_datagram)

---------------------------------------------------------------------------
-- Response times by request: tshark -z korvane,srt

local function srt_statistics()
    -- The numbers come from the request records of the first pass; the
    -- listener only asks to be drawn once tshark has read the file.
    local tap = Listener.new(nil, "korvane")
    function tap.draw()
        local by_name = {}
        local function add(name, seconds)
            local s = by_name[name]
            if not s then
                s = { answered = 0, unanswered = 0, total = 0 }
                by_name[name] = s
            end
            if not seconds then
                s.unanswered = s.unanswered + 1
                return
            end
            s.answered = s.answered + 1
            s.total = s.total + seconds
            if not s.min or seconds < s.min then s.min = seconds end
            if not s.max or seconds > s.max then s.max = seconds end
        end
        for r = 1, req_count do
            local name, time = req_name[r] or "?", req_time[r]
            if req_answer[r] then
                add(name, req_answer_time[r] - time)
                local more = req_more[r]
                if more then
                    for i = 2, #more, 2 do add(name, more[i] - time) end
                end
            else
                add(name, nil)
            end
        end
        local names = {}
        for name in pairs(by_name) do names[#names + 1] = name end
        table.sort(names)
        local rule = string.rep("=", 88)
        print(rule)
        print("KORVANE response times by request (seconds)")
        print(string.format("%-30s %9s %11s %11s %11s %11s", "Request", "Answered", "Unanswered", "Min", "Max", "Mean"))
        for _, name in ipairs(names) do
            local s = by_name[name]
            if s.answered > 0 then
                print(string.format("%-30s %9d %11d %11.6f %11.6f %11.6f", name, s.answered, s.unanswered, s.min, s.max,
                    s.total / s.answered))
            else
                print(string.format("%-30s %9d %11d %11s %11s %11s", name, 0, s.unanswered, "-", "-", "-"))
            end
        end
        print(rule)
    end
end

register_stat_cmd_arg("korvane,srt", srt_statistics)

---------------------------------------------------------------------------
-- Registration, and again whenever the ports change

local registered = {}
local function register_ports()
    local tcp = DissectorTable.get("tcp.port")
    local udp = DissectorTable.get("udp.port")
    for _, r in ipairs(registered) do r.table:remove(r.port, korvane) end
    registered = {}
    for _, port in ipairs({ pref.main_port, pref.secure_port, pref.aux_port }) do
        tcp:add(port, korvane)
        registered[#registered + 1] = { table = tcp, port = port }
    end
    udp:add(pref.datagram_port, korvane)
    registered[#registered + 1] = { table = udp, port = pref.datagram_port }
end

function korvane.prefs_changed()
    read_prefs()
    register_ports()
end

function korvane.init()
    read_prefs()
    req_frame, req_time, req_name, req_secure_op = {}, {}, {}, {}
    req_answer, req_answer_time, req_more, req_retransmit, req_fingerprint = {}, {}, {}, {}, {}
    req_count = 0
    requests, group_requests, matched, seen = {}, {}, {}, {}
    info_frame, info_ids, info_texts = nil, {}, {}
    open_message, started_in, message_notes, direction_from_printer = {}, {}, {}, {}
    frame_of, frame_stream, ends_of, frame_ends = nil, -1, nil, -1
    ends_ids, ends_count = {}, 0
    segment_pending, segment_lead = {}, {}
end

register_ports()
