-- The screen of Neovim's terminal, read back for the editor tests: loaded
-- with `nvim -u NONE --cmd 'luafile ...'`. Every 20 ms, once a terminal
-- buffer shows in a window, its screen (the last lines of the buffer, as
-- many as the window has rows) is appended to the file CAR_UPDATE_SAMPLES
-- names each time it has changed: a line "ROW COLUMN ROWS COLUMNS" (the
-- cursor, 0-based, and the terminal's size), each row, then a line with a
-- form feed. Text alone: Neovim keeps a terminal's colours out of the
-- buffer.
local samples = os.getenv("CAR_UPDATE_SAMPLES")
-- What Neovim draws keeps a terminal's 16 colours: where the terminal it
-- runs in has 24-bit colour, Neovim 0.10 would draw them in RGB.
vim.o.termguicolors = false
local last = nil

local function terminalWindow()
  for _, window in ipairs(vim.api.nvim_list_wins()) do
    local buffer = vim.api.nvim_win_get_buf(window)
    if vim.bo[buffer].buftype == "terminal" then
      return window, buffer
    end
  end
end

local function sample()
  local window, buffer = terminalWindow()
  if not window then
    return
  end
  local rows = vim.api.nvim_win_get_height(window)
  local columns = vim.api.nvim_win_get_width(window)
  local lines = vim.api.nvim_buf_get_lines(buffer, 0, -1, false)
  local top = math.max(0, #lines - rows)
  -- In terminal mode the window's cursor is the terminal's.
  local cursor = vim.api.nvim_win_get_cursor(window)
  local line = lines[cursor[1]] or ""
  local screen = {}
  for row = 1, rows do
    screen[row] = lines[top + row] or ""
  end
  local text = string.format("%d %d %d %d\n", cursor[1] - 1 - top, vim.fn.strchars(line:sub(1, cursor[2])), rows,
    columns) .. table.concat(screen, "\n") .. "\n"
  if text ~= last then
    last = text
    local out = io.open(samples, "a")
    out:write(text, "\f\n")
    out:close()
  end
end

local timer = vim.loop.new_timer()
timer:start(100, 20, vim.schedule_wrap(sample))
