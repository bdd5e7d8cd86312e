-- SPDX-License-Identifier: Apache-2.0

-- ---- commands and texts without their secrets --------------------------------------------------
--
-- The rules of service/masks/, whose tables these are; tests/vectors/masks.txt is for both.

local MASK = "********"
local BLANKS, WORD = "^[ \t\r\n\v\f]*", "^[^ \t\r\n\v\f]*"

-- Each word by a function, the blanks between them as they are. The function returns what to show; with a
-- second value true what follows is left out.
local function by_words(text, shown)
    local parts, at = {}, 1
    while at <= #text do
        local blanks = text:match(BLANKS, at)
        parts[#parts + 1] = blanks
        at = at + #blanks
        local word = text:match(WORD, at)
        if word ~= "" then
            local other, is_end = shown(word)
            parts[#parts + 1] = other
            if is_end then
                break
            end
            at = at + #word
        end
    end
    return table.concat(parts)
end

local function last_at_sign(word)
    return word:match("^.*()@")
end

-- "ftp://user:password@host" without what precedes the host.
local function without_credentials(word)
    local scheme = word:find("://", 1, true)
    local host = scheme and last_at_sign(word)
    return host and host > scheme and word:sub(1, scheme + 2) .. "***" .. word:sub(host) or word
end

-- In commands also "user:password@host".
local function without_credentials_of_command(word)
    local host = not word:find("://", 1, true) and last_at_sign(word)
    local colon = host and word:find(":", 1, true)
    return colon and colon < host and "***" .. word:sub(host) or without_credentials(word)
end

local function lower(text)
    return (text:gsub("[A-Z]", string.lower))
end

local function is_end_of(name, word)
    local before = #name - #word
    return before >= 0 and name:sub(before + 1) == word and (before == 0 or name:find("^[-_.]", before) ~= nil)
end

local function announces_secret(word)
    local name = word:match("^[-'\"`]*([^=:]*)")
    for _, one in ipairs(secret_words) do
        if is_end_of(name, one) then
            return true
        end
    end
    for _, part in ipairs(secret_parts) do
        if word:find(part, 1, true) then
            return true
        end
    end
    return false
end

local function note_program(mask, word)
    local name = lower(word:gsub("^[-'\"`]*", "", 1):match("[^/]*$"))
    for i, row in ipairs(secret_options) do
        local begin = row.program:match("^(.*)%*$")
        if begin and name:sub(1, #begin) == begin or name == row.program then
            mask.options[i] = true
        end
    end
end

-- How many bytes of an option precede its secret; nil for other words.
local function after_option(mask, word)
    for i, row in ipairs(secret_options) do
        if mask.options[i] then
            local option = row.option
            if option == "" then
                return 0
            elseif #option == 2 and option:sub(1, 1) == "-" then
                local letter = word:find("^%-[^-]") and word:find(option:sub(2), 2, true)
                if letter then
                    return letter
                end
            elseif word == option then
                return #word
            elseif word:sub(1, #option) == option and word:find("^[=:]", #option + 1) then
                return #option + 1
            end
        end
    end
end

local function new_command_mask()
    return {options = {}}
end

-- A command, or one more of its arguments.
local function command_without_secrets(mask, text)
    if mask.announced then
        return text == "" and "" or MASK
    end
    return by_words(text, function(word)
        if mask.announced then
            return MASK, true
        end
        local before = after_option(mask, word)
        if not before and announces_secret(lower(word)) then
            before = word:find("[=:]") or #word
        end
        if not before then
            note_program(mask, word)
            return without_credentials_of_command(word)
        end
        mask.announced = true
        if before == #word then
            return word
        end
        return word:sub(1, before) .. MASK, true
    end)
end

-- A text of an attribute; the mask is for the pairs of one list, in their order.
local function text_without_secrets(mask, kind, text)
    local form = command_attributes[kind]
    if form then
        return command_without_secrets(form == "whole" and new_command_mask() or mask, text)
    end
    return by_words(text, without_credentials)
end
