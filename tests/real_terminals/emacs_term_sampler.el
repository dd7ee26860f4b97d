;;; emacs_term_sampler.el --- the screen of Emacs's terminal, read back for the tests  -*- lexical-binding: t -*-

;; Loaded with `emacs -nw -Q -l' by the editor tests. Every 20 ms, once a
;; buffer in term-mode is there (M-x term, M-x ansi-term), its screen is
;; appended to the file CAR_UPDATE_SAMPLES names each time it has changed,
;; as read from the buffer itself: a line "ROW COLUMN ROWS COLUMNS" (the
;; cursor, 0-based, and the terminal's size), each row of the screen with
;; SGR sequences for its colours (the 16 ANSI colours: 30-37, 90-97; 39 the
;; terminal's own), then a line with a form feed.

(setq inhibit-startup-screen t)
(menu-bar-mode -1)

(defvar car-update-samples (getenv "CAR_UPDATE_SAMPLES"))
(defvar car-update-last-sample nil)
(defvar car-update-colours nil
  "The foreground of each of term's colour faces, with its SGR code.")

(defun car-update-colour-table ()
  "Each face of `ansi-term-color-vector' as term.el resolves it, with the
SGR code that chose it: index 0 is the terminal's own colour, 1-8 the
normal colours, 9-16 the bright ones."
  (let (table)
    (dotimes (i 17)
      (let ((foreground (face-foreground (elt ansi-term-color-vector i) nil 'default)))
        (unless (assoc foreground table)
          (push (cons foreground (cond ((= i 0) 39) ((<= i 8) (+ 29 i)) (t (+ 81 i))))
                table))))
    table))

(defun car-update-sgr (face)
  "The SGR code of the foreground term.el gave a character: its face is a
property list (or one inside a list, with a bold face inherited), a face
name for text term.el wrote without colours, or nil. 0: a colour that is
none of term's own."
  (let* ((plist (cond ((keywordp (car-safe face)) face)
                      ((keywordp (car-safe (car-safe face))) (car face))))
         (foreground (plist-get plist :foreground)))
    (cond ((not plist) 39)
          ((assoc foreground car-update-colours) (cdr (assoc foreground car-update-colours)))
          (t 0))))

(defun car-update-screen (buffer)
  "The screen of the terminal in BUFFER, as a sample."
  (with-current-buffer buffer
    (save-excursion
      (let ((row (term-current-row))
            (column (term-current-column))
            (rows nil))
        (goto-char term-home-marker)
        (dotimes (_ term-height)
          (let ((cells nil)
                (sgr 39)
                (end (line-end-position)))
            (while (< (point) end)
              (let ((here (car-update-sgr (get-text-property (point) 'font-lock-face))))
                (unless (= here sgr)
                  (setq sgr here)
                  (push (format "\e[%dm" sgr) cells)))
              (push (string (char-after)) cells)
              (forward-char))
            (push (apply #'concat (nreverse cells)) rows)
            (unless (eobp)
              (forward-char))))
        (format "%d %d %d %d\n%s\n" row column term-height term-width
                (mapconcat #'identity (nreverse rows) "\n"))))))

(defun car-update-sample ()
  (let ((buffer (seq-find (lambda (b) (eq (buffer-local-value 'major-mode b) 'term-mode)) (buffer-list))))
    (when buffer
      (unless car-update-colours
        (setq car-update-colours (car-update-colour-table)))
      (let ((sample (car-update-screen buffer)))
        (unless (equal sample car-update-last-sample)
          (setq car-update-last-sample sample)
          (let ((coding-system-for-write 'utf-8-unix))
            (write-region (concat sample "\f\n") nil car-update-samples t 'silent)))))))

(run-with-timer 0.1 0.02 #'car-update-sample)
