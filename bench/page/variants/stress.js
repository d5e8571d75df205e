// Every card turns every 400 ms: six flaps in motion almost all the time.
setInterval(() => {
  const cards = [...document.querySelectorAll('.digit')];
  cards.forEach((card) => card.classList.remove('is-changing'));
  void document.body.offsetWidth;
  cards.forEach((card) => card.classList.add('is-changing'));
}, 400);
